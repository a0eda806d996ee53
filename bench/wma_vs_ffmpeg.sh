#!/usr/bin/env bash
# WMA through the library against ffmpeg, whole processes, on a
# three-minute 44100 Hz stereo file generated with sox:
#   WAV -> WMA 128 kbit/s   against ffmpeg -c:a wmav2 -b:a 128k    (target <= 1.05)
#   WMA -> WAV              against ffmpeg decoding the same file  (target <= 1.10)
# Prints the median of several runs of each (hyperfine) and the ratios
# library / ffmpeg, then the Windows Media Audio formats the encoder offers
# at 44100 Hz stereo.
#
# Decoding runs through bench/convert_host; encoding through the sonomill
# command, since the host cannot name a WMA bitrate (same ConvertFile call,
# plus the command's probe of the source and its check of the bitrate).
#
# usage: bench/wma_vs_ffmpeg.sh [BUILD_DIR] [RUNS]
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
bench_need "$host" "$cli" sox ffmpeg hyperfine python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/source.wav
bench_music "$src" 180
# The WMA source of the decoding runs: what ffmpeg makes at 128 kbit/s.
wma=$work/source.wma
ffmpeg -nostdin -v error -y -i "$src" -c:a wmav2 -b:a 128k "$wma"

export XDG_DATA_HOME=$work/data # the Trash of a failed run stays in here
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  -n ffmpeg-encode "ffmpeg -nostdin -v error -y -i '$src' -c:a wmav2 -b:a 128k '$work/peer.wma'" \
  -n library-encode "'$cli' convert '$src' '$work/lib.wma' --bitrate 128 --quiet" \
  -n ffmpeg-decode "ffmpeg -nostdin -v error -y -i '$wma' -c:a pcm_s16le '$work/peer.wav'" \
  -n library-decode "'$host' '$wma' '$work/lib.wav' 1 44100 2 16" >&2

python3 - "$work/times.json" <<'PY'
import json, statistics, sys
runs = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
for peer, ours, what, target in [("ffmpeg-encode", "library-encode", "WAV->WMA 128 kbit/s", 1.05),
                                 ("ffmpeg-decode", "library-decode", "WMA->WAV           ", 1.10)]:
    ratio = runs[ours] / runs[peer]
    print(f"{what}  ffmpeg {runs[peer] * 1000:8.1f} ms   library {runs[ours] * 1000:8.1f} ms"
          f"   ratio {ratio:.2f} (target <= {target:.2f})")
PY

# What the encoder offers, as the library lists it.
for rate in 8000 11025 16000 22050 32000 44100 48000; do
  for channels in 1 2; do
    python3 - "$build/lib/libsonomill.so" "$rate" "$channels" <<'PY'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
rate, channels = int(sys.argv[2]), int(sys.argv[3])
count = lib.GetWmaBitrates(rate, channels, None, 0)
kbps = (ctypes.c_uint32 * max(count, 1))()
lib.GetWmaBitrates(rate, channels, kbps, count)
print(f"WMA {rate:5d} Hz {channels} ch: " + (" ".join(str(k) for k in kbps[:count]) or "none") + " kbit/s")
PY
  done
done
