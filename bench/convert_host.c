/*
 * A minimal host for the benchmarks: one ConvertFile call from argv.
 *
 *   convert_host SRC DST KIND RATE CHANNELS BITS [BITRATE [FLAGS [ENCODER_DIR]]]
 *
 * KIND is the output kind (1 WAV, 80 MP3, 0 WMA, 26447 Ogg Vorbis). Prints
 * nothing; the exit status is 0 when ConvertFile returned 0, else 1.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sonomill.h"

/* UTF-8 to NUL-terminated UTF-16; the caller frees the result. */
static SonomillChar* Utf16(const char* text)
{
    size_t n = strlen(text);
    SonomillChar* out = malloc((n + 1) * 2 * sizeof(SonomillChar));
    size_t o = 0;
    if (!out)
        exit(2);
    for (size_t i = 0; i < n;) {
        unsigned char c = (unsigned char)text[i++];
        unsigned long value = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra)
            value = c & (0x3F >> extra);
        for (; extra > 0 && i < n; --extra)
            value = (value << 6) | ((unsigned char)text[i++] & 0x3F);
        if (value >= 0x10000) {
            value -= 0x10000;
            out[o++] = (SonomillChar)(0xD800 + (value >> 10));
            out[o++] = (SonomillChar)(0xDC00 + (value & 0x3FF));
        } else {
            out[o++] = (SonomillChar)value;
        }
    }
    out[o] = 0;
    return out;
}

int main(int argc, char** argv)
{
    if (argc < 7) {
        fprintf(stderr, "usage: %s SRC DST KIND RATE CHANNELS BITS [BITRATE [FLAGS [ENCODER_DIR]]]\n", argv[0]);
        return 2;
    }
    ConvertJob job;
    memset(&job, 0, sizeof job);
    SonomillChar* source = Utf16(argv[1]);
    SonomillChar* destination = Utf16(argv[2]);
    SonomillChar* encoder = argc > 9 ? Utf16(argv[9]) : NULL;
    job.sourcePath = source;
    job.destinationPath = destination;
    job.outputFormat.wFormatTag = (uint16_t)atoi(argv[3]);
    job.outputFormat.nSamplesPerSec = (uint32_t)strtoul(argv[4], NULL, 10);
    job.outputFormat.nChannels = (uint16_t)atoi(argv[5]);
    job.outputFormat.wBitsPerSample = (uint16_t)atoi(argv[6]);
    if (argc > 7)
        job.bitrate = atoi(argv[7]);
    if (argc > 8)
        job.flags = (uint32_t)strtoul(argv[8], NULL, 10);
    int32_t result = ConvertFile(&job, encoder);
    if (result != 0)
        fprintf(stderr, "convert_host: ConvertFile gave %d: %s\n", (int)result, GetLastErrorText());
    free(source);
    free(destination);
    free(encoder);
    return result == 0 ? 0 : 1;
}
