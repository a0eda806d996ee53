# Shared by the peer benchmarks: sourced, not run.

# bench_need PROGRAM...: stops with a message when a built program or a
# tool is missing.
bench_need() {
  local program
  for program in "$@"; do
    case $program in
      */*) [ -x "$program" ] || { echo "no $program: build it first (ninja -C BUILD convert_host sonomill_cli)" >&2; exit 1; } ;;
      *) command -v "$program" >/dev/null || { echo "$program is needed" >&2; exit 1; } ;;
    esac
  done
}

# bench_music FILE SECONDS: 44100 Hz stereo 16-bit, a sweep and a tone per
# channel over pink noise, so that the encoders spend their bits much as on
# music.
bench_music() {
  local dir
  dir=$(dirname "$1")
  sox -n -r 44100 -c 2 -b 16 "$dir/.tone.wav" synth "$2" sine 200-6000 sine 550 vol 0.6
  sox -n -r 44100 -c 2 -b 16 "$dir/.noise.wav" synth "$2" pinknoise vol 0.3
  sox -m "$dir/.tone.wav" "$dir/.noise.wav" "$1"
  rm "$dir/.tone.wav" "$dir/.noise.wav"
}
