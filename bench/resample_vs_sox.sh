#!/usr/bin/env bash
# The command's default rate change (libsoxr, very high quality) against
# sox's own `rate -v`, whole processes, on a three-minute 44100 Hz stereo
# 16-bit file made with sox:
#   44100 -> 22050 Hz, 22050 -> 44100 Hz and 48000 -> 44100 Hz, stereo 16-bit.
# The two commands run alternately, RUNS times each, so that drift in the
# machine's speed falls on both; prints the medians and the ratio
# sonomill / sox per pair (target <= 1.0).
#
# usage: bench/resample_vs_sox.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  a build tree with the sonomill command built (default: build)
#   RUNS       runs per command (default: 11)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-11}
cli=$build/bin/sonomill
. "$here/common.sh"
bench_need "$cli" sox python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench_music "$work/44100.wav" 180
sox "$work/44100.wav" -r 22050 "$work/22050.wav" rate -v
sox "$work/44100.wav" -r 48000 "$work/48000.wav" rate -v

export XDG_DATA_HOME=$work/data
python3 - "$cli" "$work" "$runs" <<'PY'
import statistics, subprocess, sys, time
cli, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
def timed(args):
    start = time.perf_counter()
    subprocess.run(args, check=True)
    return time.perf_counter() - start
for source, rate in ((44100, 22050), (22050, 44100), (48000, 44100)):
    src, out = f"{work}/{source}.wav", f"{work}/out.wav"
    commands = {
        "sonomill": [cli, "convert", "--quiet", src, out, "--rate", str(rate)],
        "sox": ["sox", src, "-r", str(rate), out, "rate", "-v"],
    }
    times = {name: [] for name in commands}
    for name, args in commands.items():  # warm-up
        timed(args)
    for _ in range(runs):
        for name, args in commands.items():
            times[name].append(timed(args))
    ours, theirs = statistics.median(times["sonomill"]), statistics.median(times["sox"])
    print(f"{source} -> {rate} Hz stereo 16-bit, 180 s: median sonomill {ours * 1000:7.1f} ms, "
          f"sox rate -v {theirs * 1000:7.1f} ms, ratio {ours / theirs:.2f} (target <= 1.0)")
PY
