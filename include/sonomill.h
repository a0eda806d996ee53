/*
 * sonomill: converts one audio file at a time between WAV, MP3, WMA and
 * Ogg Vorbis.
 *
 * A host fills a ConvertJob and calls ConvertFile on one thread; while it
 * runs, other threads may call GetFileStatus, Pause and Cancel. One
 * conversion runs at a time per process: a second ConvertFile made while one
 * runs returns -1 at once.
 *
 * The output is written to "__temp__.wav" in the destination's directory and
 * renamed over the destination when the conversion ends; a failed (or, with
 * SONOMILL_DISCARD_STOPPED, a stopped) conversion sends it to the user's
 * Trash instead and leaves the destination as it was.
 *
 * Paths are UTF-16. File names are bytes: a byte of a name that is not part
 * of valid UTF-8 is given as U+DC00 + byte (U+DC80..U+DCFF), and the library
 * uses exactly those bytes. UTF-16 that stands for no bytes (an unpaired
 * surrogate outside U+DC80..U+DCFF, or such escapes that together spell
 * valid UTF-8) names no file: ConvertFile gives -1, GetSourceInfo -1.
 */
#ifndef SONOMILL_H
#define SONOMILL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
typedef char16_t SonomillChar; /* UTF-16 code unit */
#else
#include <uchar.h>
typedef char16_t SonomillChar;
#endif

#if defined(SONOMILL_BUILDING)
#define SONOMILL_API __attribute__((visibility("default")))
#else
#define SONOMILL_API
#endif

/* Output kinds: ConvertJob.outputFormat.wFormatTag. */
#define SONOMILL_OUTPUT_WMA 0
#define SONOMILL_OUTPUT_WAV 1
#define SONOMILL_OUTPUT_MP3 80
#define SONOMILL_OUTPUT_OGG 26447

/* MPEG channel modes: ConvertJob.mp3Mode (hosts also put it in outputFormat.nChannels for MP3). */
#define SONOMILL_MP3_STEREO 0
#define SONOMILL_MP3_JOINT_STEREO 1
#define SONOMILL_MP3_DUAL_CHANNEL 2
#define SONOMILL_MP3_MONO 3

/* ConvertJob.flags */
#define SONOMILL_DISCARD_STOPPED 1u /* result 1 or 2: send the output to the Trash */
#define SONOMILL_RECYCLE_SOURCE 2u  /* finished: send the source to the Trash */
/* Extensions, off by default: */
#define SONOMILL_CLEAN_RESAMPLE 4u  /* rate changes of 8- and 16-bit PCM of one or two channels
                                       through libsoxr at very high quality (aliasing below -100 dB,
                                       passband flat to 0.1 dB, ceil(N * new / old rate) frames, no lag)
                                       instead of the averaging / quadratic resampler; other sources
                                       (float, 24/32-bit, more channels, coded WAV) are resampled by
                                       libswresample either way, and the segments of an MP3 whose
                                       format changes mid-stream by the library's own resampler */
#define SONOMILL_GAPLESS 8u         /* MP3 output: an Info/LAME frame for CBR too (length, encoder delay
                                       and padding); MP3 input: the delay and padding such a frame
                                       records are removed, so a WAV -> MP3 -> WAV round trip keeps
                                       its exact frame count */
/* MP3 output on n worker threads (n 2..64, more count as 64; 0 or 1: the calling thread), as
   bits 16..23 of the flags. The stream is cut into segments of fixed length,
   one encoder each, joined with their bit reservoirs repacked, so its bytes
   do not depend on n; its LAME tag carries no ReplayGain. */
#define SONOMILL_MP3_THREADS(n) (((uint32_t)(n) & 0xFFu) << 16)
#define SONOMILL_MP3_THREADS_OF(flags) (((uint32_t)(flags) >> 16) & 0xFFu)

#pragma pack(push, 1)
/* The requested output, laid out as a WAVEFORMATEX (18 bytes). */
typedef struct SonomillWaveFormat {
    uint16_t wFormatTag;      /* output kind, above */
    uint16_t nChannels;       /* channels; for MP3 not read: mp3Mode decides (3 = mono) */
    uint32_t nSamplesPerSec;  /* output rate in Hz */
    uint32_t nAvgBytesPerSec; /* WMA: bitrate in kbit/s; Ogg without bitrate: quality 0-9 */
    uint16_t nBlockAlign;     /* recomputed */
    uint16_t wBitsPerSample;  /* WAV: 8 or 16 (0 means 16); the encoders take 16 */
    uint16_t cbSize;          /* 0 */
} SonomillWaveFormat;
#pragma pack(pop)

/*
 * The job record: 72 bytes on 32-bit builds; on 64-bit builds the two
 * pointers take 8 bytes each and every later field moves by 8 (80 bytes).
 * The library writes destinationPath during the call (it points at the
 * temporary path) and restores it before returning; for WAV output from a
 * WAV or MP3 source it normalises outputFormat in place.
 */
typedef struct ConvertJob {
    const SonomillChar* sourcePath;      /* NUL-terminated UTF-16 */
    const SonomillChar* destinationPath; /* NUL-terminated UTF-16 */
    SonomillWaveFormat outputFormat;
    uint16_t alignment1;
    int32_t bitrate;        /* MP3: kbit/s; Ogg: nominal bits/s (0 selects quality) */
    uint16_t mp3Mode;       /* MPEG channel mode handed to the MP3 encoder */
    uint16_t alignment2;
    uint32_t reserved1;
    int32_t oggMinBitrate;  /* bits/s */
    int32_t oggMaxBitrate;  /* bits/s */
    uint8_t vbrEnabled;     /* MP3: nonzero selects variable bitrate */
    uint8_t alignment3[3];
    int32_t vbrMinBitrate;  /* kbit/s */
    int32_t vbrMaxBitrate;  /* kbit/s */
    int32_t vbrQuality;     /* 0 (best) to 9 */
    uint32_t reserved2;
    uint32_t flags;         /* SONOMILL_DISCARD_STOPPED | SONOMILL_RECYCLE_SOURCE, extensions */
} ConvertJob;

/*
 * Runs one conversion on the calling thread and returns when it has
 * finished, failed or been stopped.
 *   job              the job; read, and written as said above. Not kept.
 *   encoderDirectory prefix of "lame_enc.so" (a directory ending in '/');
 *                    null means the loader's search order.
 * Returns -1 when the conversion failed (unsupported source or output kind,
 * an unreadable source, a destination that cannot be written, a missing
 * encoder, another conversion running), else the code of the last Cancel
 * made during the call, or 0. Codes 1 and 2 count as stopped conversions.
 */
SONOMILL_API int32_t ConvertFile(ConvertJob* job, const SonomillChar* encoderDirectory);

/* Milliseconds of source audio converted so far; 0 when nothing runs. Any thread. */
SONOMILL_API int32_t GetFileStatus(void);

/* Toggles the pause of the running conversion; returns 1 paused, 0 running
 * (0 and no effect when nothing runs). Any thread. */
SONOMILL_API int32_t Pause(void);

/* Stops the running conversion; ConvertFile then returns `code` (unless a
 * stage fails). No effect when nothing runs. Any thread. */
SONOMILL_API void Cancel(int32_t code);

/* Source types of GetSourceInfo. */
#define SONOMILL_SOURCE_UNKNOWN 0
#define SONOMILL_SOURCE_WAV 1
#define SONOMILL_SOURCE_MP3 2
#define SONOMILL_SOURCE_WMA 3
#define SONOMILL_SOURCE_OGG 4

typedef struct SonomillSourceInfo {
    int32_t sourceType;     /* SONOMILL_SOURCE_*, from the content (the extension breaking ties); 0: no kind */
    uint32_t formatTag;     /* WAV: the wave format tag; MP3 0x55 (Layer III) or 0x50; WMA 0x161; Ogg 0x674F */
    uint32_t channels;
    uint32_t sampleRate;    /* Hz */
    uint32_t bitrate;       /* bits per second, 0 if unknown */
    uint32_t bitsPerSample; /* WAV PCM: bits per sample; otherwise 0 */
    int64_t durationMs;     /* -1 if unknown */
} SonomillSourceInfo;

/*
 * Extension: what the library's own probes learn of a source, without
 * converting. Returns 0 when the file was recognised, -1 otherwise (info is
 * then filled with what is known). Not during a conversion from another
 * thread: it shares nothing with one, but hosts should not rely on order.
 */
SONOMILL_API int32_t GetSourceInfo(const SonomillChar* path, SonomillSourceInfo* info);

/*
 * Extension: a UTF-8 text saying why the last ConvertFile of this process
 * gave -1 (which stage, which file, which call); "" after a success. File
 * names stand in it as their bytes, which need not be UTF-8. The text stays
 * valid until the next ConvertFile.
 */
SONOMILL_API const char* GetLastErrorText(void);

/*
 * Extension: the WMA bitrates in kbit/s that the WMA encoder offers for a
 * sample rate and channel count, ascending. Writes at most `capacity` of them
 * to `kbps` (which may be null when capacity is 0) and returns how many there
 * are. Any thread.
 */
SONOMILL_API int32_t GetWmaBitrates(uint32_t sampleRate, uint32_t channels, uint32_t* kbps, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* SONOMILL_H */
