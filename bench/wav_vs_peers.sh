#!/usr/bin/env bash
# WAV to WAV through the library against the peer tools, whole processes:
#   same format (44100 Hz stereo 16-bit)            against cp
#   44100 Hz stereo 16-bit -> 22050 Hz mono 8-bit   against sox
# on a three-minute file generated with sox. Prints the median of several
# runs of each (hyperfine) and the ratios library / peer.
#
# usage: bench/wav_vs_peers.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  a build tree with bench/convert_host built (default: build)
#   RUNS       runs per command (default: 15)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-15}
host=$build/bench/convert_host
. "$here/common.sh"
bench_need "$host" sox hyperfine python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/source.wav
# Three minutes of two tones per channel with a little noise, so that no
# stage can shortcut silence.
sox -n -r 44100 -c 2 -b 16 "$src" synth 180 sine 440 sine 660 synth 180 whitenoise amod 0.05 0.95 \
  remix 1 2 gain -n -3 2>/dev/null ||
  sox -n -r 44100 -c 2 -b 16 "$src" synth 180 sine 440 sine 660 gain -3

export XDG_DATA_HOME=$work/data # the Trash of a failed run stays in here
hyperfine --style basic --warmup 2 --runs "$runs" --export-json "$work/times.json" \
  -n cp "cp '$src' '$work/cp.wav'" \
  -n same "'$host' '$src' '$work/same.wav' 1 44100 2 16" \
  -n sox "sox '$src' -r 22050 -c 1 -b 8 '$work/sox.wav'" \
  -n rate "'$host' '$src' '$work/rate.wav' 1 22050 1 8" >&2

python3 - "$work/times.json" <<'PY'
import json, statistics, sys
runs = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
print(f"median cp   {runs['cp'] * 1000:8.1f} ms   library same format {runs['same'] * 1000:8.1f} ms"
      f"   ratio {runs['same'] / runs['cp']:.2f} (target <= 1.5)")
print(f"median sox  {runs['sox'] * 1000:8.1f} ms   library rate change {runs['rate'] * 1000:8.1f} ms"
      f"   ratio {runs['rate'] / runs['sox']:.2f} (target <= 0.5)")
PY
