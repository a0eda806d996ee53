#!/usr/bin/env bash
# Ogg Vorbis through the library against the vorbis-tools, whole processes,
# on a three-minute 44100 Hz stereo file generated with sox:
#   WAV -> Ogg at bitrate 128000   against oggenc -b 128   (target <= 1.05)
#   WAV -> Ogg at quality 5        against oggenc -q 5     (target <= 1.05)
#   Ogg -> WAV                     against oggdec          (target <= 1.10)
# Prints the median of several runs of each (hyperfine) and the ratios
# library / peer.
#
# Two of those peers do less work than the library is asked to: the job's
# bitrate mode is libvorbisenc's managed mode, which oggenc uses only with
# --managed (-b alone picks a VBR quality near the bitrate and lands well
# below it); and the job's quality setting 5 is libvorbis quality 0.6,
# oggenc's -q 6. So the ratios against oggenc --managed -b 128 and
# oggenc -q 6, which write streams of the library's size, are printed too.
#
# The library runs through bench/convert_host; quality mode, which that host
# cannot ask for, through the sonomill command (same ConvertFile call, plus
# its probe of the source).
#
# usage: bench/ogg_vs_peers.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  a build tree with bench/convert_host and bin/sonomill built
#              (default: build)
#   RUNS       runs per command (default: 7)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-7}
host=$build/bench/convert_host
cli=$build/bin/sonomill
. "$here/common.sh"
bench_need "$host" "$cli" sox oggenc oggdec hyperfine python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/source.wav
bench_music "$src" 180
# The Ogg source of the decoding runs: what oggenc makes at -q 5.
ogg=$work/source.ogg
oggenc -Q -q 5 -o "$ogg" "$src"

export XDG_DATA_HOME=$work/data # the Trash of a failed run stays in here
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  -n oggenc-b128 "oggenc -Q -b 128 -o '$work/peer_b.ogg' '$src'" \
  -n oggenc-managed-b128 "oggenc -Q --managed -b 128 -o '$work/peer_m.ogg' '$src'" \
  -n library-b128 "'$host' '$src' '$work/lib_b.ogg' 26447 44100 2 16 128000" \
  -n oggenc-q5 "oggenc -Q -q 5 -o '$work/peer_q.ogg' '$src'" \
  -n oggenc-q6 "oggenc -Q -q 6 -o '$work/peer_q6.ogg' '$src'" \
  -n library-q5 "'$cli' convert '$src' '$work/lib_q.ogg' --quality 5 --quiet" \
  -n oggdec "oggdec -Q -o '$work/peer.wav' '$ogg'" \
  -n library-decode "'$host' '$ogg' '$work/lib.wav' 1 44100 2 16" >&2

python3 - "$work/times.json" <<'PY'
import json, statistics, sys
runs = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
for peer, ours, what, target in [("oggenc-b128", "library-b128", "WAV->Ogg 128 kbit/s", 1.05),
                                 ("oggenc-managed-b128", "library-b128", "  (same work)      ", None),
                                 ("oggenc-q5", "library-q5", "WAV->Ogg quality 5 ", 1.05),
                                 ("oggenc-q6", "library-q5", "  (same work)      ", None),
                                 ("oggdec", "library-decode", "Ogg->WAV           ", 1.10)]:
    ratio = runs[ours] / runs[peer]
    goal = f" (target <= {target:.2f})" if target else ""
    print(f"{what}  {peer:19s} {runs[peer] * 1000:8.1f} ms   library {runs[ours] * 1000:8.1f} ms"
          f"   ratio {ratio:.2f}{goal}")
PY
