#!/usr/bin/env bash
# Makes the bundled sample: six seconds of a stereo chord with a sweep,
# 44100 Hz, 16-bit PCM WAV. Usage: scripts/make_sample.sh OUT.wav
set -euo pipefail
out=${1:?usage: make_sample.sh OUT.wav}
sox -n -r 44100 -c 2 -b 16 "$out" synth 6 sine 220-880 sine 330 remix 1 2 gain -6 fade 0.1 6 0.5
