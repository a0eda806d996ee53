#!/usr/bin/env bash
# sonomill batch of FILES three-minute 44100 Hz stereo WAV files to MP3
# 128 kbit/s, with -j CORES against -j 1, whole runs (hyperfine), pinned to
# the first CORES processors with taskset. Prints both medians, the speedup,
# the speedup the file count allows (FILES over the number of waves of CORES
# workers) and the speedup per core.
#
# usage: bench/batch_speedup.sh [BUILD_DIR] [CORES] [FILES] [RUNS]
#   defaults: build, all processors, 16 files, 3 runs
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
cores=${2:-$(nproc)}
files=${3:-16}
runs=${4:-3}
cli=$build/bin/sonomill
. "$here/common.sh"
bench_need "$cli" sox hyperfine taskset python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
bench_music "$work/music.wav" 180
for i in $(seq -w 1 "$files"); do
  cp "$work/music.wav" "$work/src/track$i.wav"
done
rm "$work/music.wav"

export XDG_DATA_HOME=$work/data
pin="taskset -c 0-$((cores - 1))"
hyperfine --style basic --runs "$runs" --export-json "$work/times.json" \
  --prepare "rm -rf '$work/out'" \
  -n "j1" "$pin '$cli' batch -o '$work/out' --to mp3 --bitrate 128 -q -j 1 '$work/src'" \
  -n "j$cores" "$pin '$cli' batch -o '$work/out' --to mp3 --bitrate 128 -q -j $cores '$work/src'" >&2

python3 - "$work/times.json" "$cores" "$files" <<'PY'
import json, math, statistics, sys
cores, files = int(sys.argv[2]), int(sys.argv[3])
runs = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
one, many = runs["j1"], runs["j%d" % cores]
speedup = one / many
allowed = files / math.ceil(files / cores)
print("batch of %d files to MP3 on %d cores: -j 1 %.2f s, -j %d %.2f s" % (files, cores, one, cores, many))
print("speedup %.2f (target %.1f = 0.8 x cores; %d files in waves of %d allow %.2f), %.2f per core"
      % (speedup, 0.8 * cores, files, cores, allowed, speedup / cores))
PY
