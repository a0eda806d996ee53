#!/usr/bin/env bash
# MP3 to WAV through the library against mpg123, whole processes: a
# three-minute 44100 Hz stereo file encoded by lame at 128 kbit/s, decoded to
# 16-bit WAV at the source's rate and channels by bench/convert_host and by
# `mpg123 -w`. Prints the median of several runs of each (hyperfine) and the
# ratio library / mpg123.
#
# usage: bench/mp3_decode_vs_mpg123.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  a build tree with bench/convert_host built (default: build)
#   RUNS       runs per command (default: 15)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-15}
host=$build/bench/convert_host
. "$here/common.sh"
bench_need "$host" sox lame mpg123 hyperfine python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Three minutes of a slow sweep and a tone with a little noise, so that the
# encoder spends its bits as on music rather than on silence.
sox -n -r 44100 -c 2 -b 16 "$work/source.wav" synth 180 sine 100-8000 sine 660 synth 180 whitenoise amod 0.05 0.95 \
  remix 1 2 gain -n -3 2>/dev/null ||
  sox -n -r 44100 -c 2 -b 16 "$work/source.wav" synth 180 sine 100-8000 sine 660 gain -3
lame --quiet -b 128 "$work/source.wav" "$work/source.mp3"
src=$work/source.mp3

export XDG_DATA_HOME=$work/data # the Trash of a failed run stays in here
hyperfine --style basic --warmup 2 --runs "$runs" --export-json "$work/times.json" \
  -n mpg123 "mpg123 -q -w '$work/mpg123.wav' '$src'" \
  -n library "'$host' '$src' '$work/library.wav' 1 44100 2 16" >&2

python3 - "$work/times.json" <<'PY'
import json, statistics, sys
runs = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
print(f"median mpg123 -w {runs['mpg123'] * 1000:8.1f} ms   library MP3->WAV {runs['library'] * 1000:8.1f} ms"
      f"   ratio {runs['library'] / runs['mpg123']:.2f} (target <= 1.10)")
PY
