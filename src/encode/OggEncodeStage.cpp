/*
 * Turns interleaved 16-bit PCM into one Ogg Vorbis stream and writes it page by page. Run checks
 * the input, opens the file, sets libvorbis and libogg up and writes the header pages; Process
 * then feeds whole frames to the analysis, and EncodePending moves the results from block to
 * packet to page to WritePage. Drain and the destructor both end the stream through FinishStream,
 * which has an effect only once. The flags encoderReady, streamEnded and writeFailed decide what
 * each of these may still do, so a call after a failed Run or after the end touches no encoder
 * state.
 */
#include "encode/OggEncodeStage.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <vorbis/vorbisenc.h>

#include "com/Com.h"
#include "core/CodecLibraries.h"
#include "core/Failure.h"
#include "core/VorbisChannelOrder.h"

namespace sonomill {

namespace {

// Frames handed to the analysis per step, so that a large delivery does not
// grow libvorbis's buffer to its whole size.
constexpr uint32_t kFramesPerStep = 8192;

// Ansi() may give null, and building a std::string from null is undefined, so null becomes an
// empty text.
std::string PathText(const DualString& path) { return path.Ansi() ? path.Ansi() : ""; }

} // namespace

OggEncodeStage::~OggEncodeStage()
{
    // Must come first: ending the stream still writes pages, so it needs the open file and all the
    // encoder state that is released below.
    FinishStream();
    file.reset();
    // The block refers to the dsp state and that to the info, so they are cleared in the reverse
    // order of their set-up, the info last.
    if (encoderReady) {
        ogg_stream_clear(&stream);
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&encoder);
        vorbis_comment_clear(&comment);
    }
    // Tested apart from encoderReady because Run can fail between the two, with only the info set
    // up.
    if (infoReady)
        vorbis_info_clear(&info);
    if (comInitialized)
        CoUninitialize();
}

// Divides by ten until the value is below 1, then adds 0.1. 7 gives 0.7 + 0.1 = 0.8; 128 goes
// 12.8, 1.28, 0.128 and gives 0.228; 0 skips the loop and gives 0.1. 1 enters the loop once and
// gives 0.2, the same as 10.
float OggEncodeStage::QualityFromSetting(uint32_t setting)
{
    // Single-precision constants in a double loop: 10 x 0.1f is just above
    // 1.0, so 10 gives 0.2, not 1.1.
    double quality = setting;
    while (quality >= 1.0f)
        quality = quality * 0.1f;
    quality = quality + 0.1f;
    return static_cast<float>(quality);
}

int32_t OggEncodeStage::Fail(const std::string& what)
{
    ReportStageFailure(Component::OggEncoder, what);
    return -1;
}

int32_t OggEncodeStage::Run(const WAVEFORMATEX* inFormat, const void* outFormat, uint32_t, DualString,
                            DualString destination, uint32_t nextChunkArgument, Stage* nextStage, uint32_t)
{
    // The guard keeps a repeated Run from initializing COM twice, since the destructor balances
    // just one success.
    if (!comInitialized)
        comInitialized = SUCCEEDED(CoInitialize(nullptr));
    ResetFlags();
    destinationPath = std::move(destination);
    if (!inFormat || !outFormat)
        return Fail("no formats given for " + PathText(destinationPath));
    inputFormat = *inFormat;
    encoderSettings = *static_cast<const OggEncoderSettings*>(outFormat);
    // Asked before the file is opened, because CREATE_ALWAYS would already have emptied an
    // existing destination.
    if (const std::string& problem = CodecProblem({CodecLibrary::ogg, CodecLibrary::vorbis, CodecLibrary::vorbisenc});
        !problem.empty())
        return Fail("cannot encode Ogg Vorbis into " + PathText(destinationPath) + ": " + problem);

    if (!destinationPath.Empty())
        file = std::make_unique<FileHandle>(destinationPath, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    // An empty path leaves `file` null, so this one test covers both a missing name and a failed
    // open.
    if (!file || !file->IsOpen())
        return Fail("cannot create " + PathText(destinationPath));

    const OggEncoderSettings& asked = encoderSettings;
    vorbis_info_init(&info);
    infoReady = true;
    int setup;
    std::string settings = std::to_string(asked.channels) + " channels at " + std::to_string(asked.sampleRate) +
                           " Hz, ";
    // The library takes the bitrates in the order maximum, nominal, minimum, which differs from
    // the order of the settings' fields.
    if (asked.bitrate != 0) {
        setup = vorbis_encode_init(&info, static_cast<int>(asked.channels), static_cast<long>(asked.sampleRate), asked.maxBitrate,
                                   asked.bitrate, asked.minBitrate);
        settings += "bitrate " + std::to_string(asked.bitrate) + " (min " +
                    std::to_string(asked.minBitrate) + ", max " +
                    std::to_string(asked.maxBitrate) + ")";
    } else {
        float quality = QualityFromSetting(asked.qualitySetting);
        setup = vorbis_encode_init_vbr(&info, static_cast<int>(asked.channels), static_cast<long>(asked.sampleRate),
                                       quality);
        settings += "quality " + std::to_string(quality);
    }
    // On a failure from here on, the destructor releases the stream info;
    // nothing else is set up and nothing is encoded.
    if (setup != 0 || asked.channels == 0)
        return Fail("libvorbisenc rejects " + settings + " for " + PathText(destinationPath));
    // Frames are read channel by channel from the PCM it receives.
    if (inputFormat.wFormatTag != WAVE_FORMAT_PCM || inputFormat.wBitsPerSample != 16 ||
        inputFormat.nChannels != asked.channels || inputFormat.nBlockAlign != 2 * asked.channels)
        return Fail("the PCM given does not match " + settings + " for " + PathText(destinationPath));
    if (vorbis_analysis_init(&encoder, &info) != 0) // fails before it allocates anything
        return Fail("cannot set the Vorbis encoder up for " + PathText(destinationPath));
    vorbis_comment_init(&comment);
    vorbis_block_init(&encoder, &block);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    ogg_stream_init(&stream, std::rand());
    // Set only when comment, dsp state, block and stream state all exist, because the destructor
    // clears the four together on this flag.
    encoderReady = true;

    ogg_packet identification, comments, codebooks;
    // A Vorbis decoder expects these three headers first and in this order: identification,
    // comments, codebooks.
    vorbis_analysis_headerout(&encoder, &comment, &identification, &comments, &codebooks);
    ogg_stream_packetin(&stream, &identification);
    ogg_stream_packetin(&stream, &comments);
    ogg_stream_packetin(&stream, &codebooks);
    // The audio starts on a page of its own.
    while (ogg_stream_flush(&stream, &page))
        if (!WritePage())
            return Fail("cannot write " + PathText(destinationPath));

    firstBlock = true;
    next = nextStage;
    nextChunk = nextChunkArgument;
    return 0;
}

int32_t OggEncodeStage::Process(StreamBuffer& in, StreamBuffer&)
{
    // Input without a running encoder, or after the last page, is discarded and counts as success,
    // so the stage before is not held up.
    if (!encoderReady || streamEnded) {
        in.Consume(in.Length());
        return 0;
    }
    // Not 0 here: Run sets encoderReady only if nBlockAlign is twice a channel count that is not
    // 0.
    const uint32_t frameBytes = inputFormat.nBlockAlign;
    const int channels = info.channels;
    // Whole frames only: a partial frame waits for the rest, and an input
    // without a whole frame does not end the stream (only FinishStream does).
    uint32_t frames = in.Length() / frameBytes;
    while (frames > 0) {
        // 20000 frames are taken as 8192, 8192 and 3616. A step is at least 1, which matters
        // because reporting 0 frames to libvorbis would end the stream.
        uint32_t step = frames < kFramesPerStep ? frames : kFramesPerStep;
        // libvorbis lends one float array per channel, with room for `step` values; the arrays are
        // asked for anew in each step, as they are valid only until the frames are reported
        // written.
        float** buffer = vorbis_analysis_buffer(&encoder, static_cast<int>(step));
        const uint8_t* data = in.Data();
        for (int c = 0; c < channels; ++c) {
            float* target = buffer[c];
            // Two bytes per sample: if the channel sits at position 2 of the WAV frame, reading
            // starts at byte 4 and moves on by a whole frame. The little-endian bytes 00 80 make
            // -32768 and so -1.0.
            const uint8_t* source = data + 2 * VorbisChannelOrder::WavPosition(channels, c);
            for (uint32_t j = 0; j < step; ++j, source += frameBytes)
                target[j] = static_cast<int16_t>(source[0] | source[1] << 8) * (1.0f / 32768.0f);
        }
        vorbis_analysis_wrote(&encoder, static_cast<int>(step));
        in.Consume(step * frameBytes);
        frames -= step;
        if (!EncodePending())
            return Fail("cannot write " + PathText(destinationPath));
    }
    return 0;
}

bool OggEncodeStage::EncodePending()
{
    // Yields a block as long as enough samples are buffered; what is left waits for more input or
    // for the end of the stream.
    while (vorbis_analysis_blockout(&encoder, &block) == 1) {
        // No packet is taken here, because the bitrate manager, which gets the block next, hands
        // the packets out.
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        while (vorbis_bitrate_flushpacket(&encoder, &packet)) {
            ogg_stream_packetin(&stream, &packet);
            while (!streamEnded && ogg_stream_pageout(&stream, &page)) {
                if (!WritePage())
                    return false;
                // The end-of-stream mark comes with the last packet; noting it stops further
                // paging and makes later Process and FinishStream calls do nothing.
                if (ogg_page_eos(&page))
                    streamEnded = true;
            }
        }
    }
    return true;
}

// A page is its header followed by its body, and a short write of either counts as failure. The
// failure is lasting: later pages are refused, so none can follow a damaged one.
bool OggEncodeStage::WritePage()
{
    if (writeFailed)
        return false;
    uint32_t header = static_cast<uint32_t>(page.header_len);
    uint32_t body = static_cast<uint32_t>(page.body_len);
    if (file->Write(page.header, header) != header || file->Write(page.body, body) != body)
        writeFailed = true;
    return !writeFailed;
}

// FinishStream returns nothing, so the outcome is read from writeFailed, which also brings up a
// failure from an earlier Process.
int32_t OggEncodeStage::Drain(StreamBuffer&)
{
    FinishStream();
    return writeFailed ? Fail("cannot write " + PathText(destinationPath)) : 0;
}

void OggEncodeStage::FinishStream()
{
    if (!encoderReady || streamEnded || writeFailed)
        return;
    vorbis_analysis_wrote(&encoder, 0); // the end of the stream
    EncodePending();
}

} // namespace sonomill
