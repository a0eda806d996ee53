#!/usr/bin/env bash
# lame_enc.so against the lame command: a three-minute 44100 Hz stereo WAV
# (generated with sox) encoded at CBR 128 kbit/s and at VBR -V 4 (96..256)
# by a tiny driver that feeds the library as the MP3 encode stage does, and
# by lame. Checks that both write the same bytes, then prints the median of
# several whole-process runs of each (hyperfine) and the ratios.
#
# usage: bench/lame_enc_vs_lame.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  a build tree with lame_enc built (default: build)
#   RUNS       runs per command (default: 5)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$here/..
build=${1:-$root/build}
runs=${2:-5}
module=$build/lib/sonomill/lame_enc.so
. "$here/common.sh"
bench_need "$module" sox lame hyperfine python3 c++

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The driver: init, whole chunks, flush, close, the VBR header after the
# file is closed.
cat >"$work/driver.cpp" <<'CPP'
#include "LameEncoderInterface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <vector>

// driver MODULE IN.wav OUT.mp3 KBPS [VBR_QUALITY MAX_KBPS]
int main(int argc, char** argv)
{
    if (argc != 5 && argc != 7)
        return 2;
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return 1;
    auto init = reinterpret_cast<BEINITSTREAM>(dlsym(module, TEXT_BEINITSTREAM));
    auto encode = reinterpret_cast<BEENCODECHUNK>(dlsym(module, TEXT_BEENCODECHUNK));
    auto deinit = reinterpret_cast<BEDEINITSTREAM>(dlsym(module, TEXT_BEDEINITSTREAM));
    auto close = reinterpret_cast<BECLOSESTREAM>(dlsym(module, TEXT_BECLOSESTREAM));
    auto header = reinterpret_cast<BEWRITEVBRHEADER>(dlsym(module, TEXT_BEWRITEVBRHEADER));
    FILE* in = std::fopen(argv[2], "rb");
    unsigned char wav[44];
    if (!in || std::fread(wav, 1, sizeof wav, in) != sizeof wav) // the plain header sox writes
        return 1;
    BE_CONFIG config;
    std::memset(&config, 0, sizeof config);
    config.dwConfig = BE_CONFIG_LAME;
    config.dwStructVersion = CURRENT_STRUCT_VERSION;
    config.dwStructSize = CURRENT_STRUCT_SIZE;
    std::memcpy(&config.dwSampleRate, wav + 24, 4);
    config.nMode = BE_MP3_MODE_JSTEREO;
    config.dwBitrate = static_cast<DWORD>(std::atoi(argv[4]));
    config.nPreset = 1;
    if (argc == 7) {
        config.bEnableVBR = config.bWriteVBRHeader = TRUE;
        config.nVBRQuality = std::atoi(argv[5]);
        config.dwMaxBitrate = static_cast<DWORD>(std::atoi(argv[6]));
    }
    DWORD chunk = 0, outputBytes = 0, written = 0;
    HBE_STREAM stream = 0;
    if (init(&config, &chunk, &outputBytes, &stream) != BE_ERR_SUCCESS)
        return 1;
    FILE* out = std::fopen(argv[3], "wb");
    std::vector<int16_t> pcm(chunk);
    std::vector<BYTE> area(2 * outputBytes);
    for (size_t got; (got = std::fread(pcm.data(), 2, chunk, in)) > 0;) {
        if (encode(stream, static_cast<DWORD>(got), pcm.data(), area.data(), &written) != BE_ERR_SUCCESS)
            return 1;
        std::fwrite(area.data(), 1, written, out);
    }
    if (deinit(stream, area.data(), &written) != BE_ERR_SUCCESS)
        return 1;
    std::fwrite(area.data(), 1, written, out);
    close(stream);
    std::fclose(out);
    return config.bEnableVBR && header(argv[3]) != BE_ERR_SUCCESS ? 1 : 0;
}
CPP
c++ -O2 -std=c++20 -I "$root/plugins/lame_enc" -I "$root/platform" "$work/driver.cpp" -o "$work/driver" -ldl

src=$work/source.wav
sox -n -r 44100 -c 2 -b 16 "$src" synth 180 sine 200-4000 sine 300-6000 synth 180 pinknoise amod 0.1 0.9 \
  gain -n -3 2>/dev/null ||
  sox -n -r 44100 -c 2 -b 16 "$src" synth 180 sine 440 sine 660 gain -3

# -o: not marked original, as the record asks; -t for CBR: no Info frame,
# as the record asks. The outputs must then be the same bytes.
cbr_lame="lame --nohist --quiet -t -o -b 128 '$src' '$work/lame_cbr.mp3'"
cbr_ours="'$work/driver' '$module' '$src' '$work/ours_cbr.mp3' 128"
vbr_lame="lame --nohist --quiet -o -V 4 -b 96 -B 256 '$src' '$work/lame_vbr.mp3'"
vbr_ours="'$work/driver' '$module' '$src' '$work/ours_vbr.mp3' 96 4 256"
for command in "$cbr_lame" "$cbr_ours" "$vbr_lame" "$vbr_ours"; do
  eval "$command"
done
cmp "$work/lame_cbr.mp3" "$work/ours_cbr.mp3" && echo "CBR 128: same bytes as lame" >&2
cmp "$work/lame_vbr.mp3" "$work/ours_vbr.mp3" && echo "VBR -V 4: same bytes as lame" >&2

hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  -n lame_cbr "$cbr_lame" -n ours_cbr "$cbr_ours" -n lame_vbr "$vbr_lame" -n ours_vbr "$vbr_ours" >&2

python3 - "$work/times.json" <<'PY'
import json, statistics, sys
runs = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
for kind in ("cbr", "vbr"):
    lame, ours = runs[f"lame_{kind}"], runs[f"ours_{kind}"]
    print(f"{kind.upper()}: median lame {lame * 1000:8.1f} ms   lame_enc.so {ours * 1000:8.1f} ms   ratio {ours / lame:.2f}")
PY
