/*
 * Turns 16-bit PCM into an MP3 file through an encoder library loaded at run time. Run creates the
 * file, resolves the entry points and opens the encoder stream; Process then moves PCM from `in`
 * to encoded bytes in `out`, WriteOutput moves those to the file, and Drain adds the encoder's
 * last frames. Finalize, the destructor and a failed Run all end in TearDown, which looks at
 * streamOpened, streamFlushed, mp3File and library to release just what was acquired. Its order
 * matters: flush, close the stream, close the file, write the tag frame, unload the library.
 */
#include "encode/Mp3EncodeStage.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "common/MpegLayer3.h"

#include "com/Com.h"
#include "core/Failure.h"
#include "core/LibraryState.h"
#include "win32/Paths.h"
#include "sonomill.h"

namespace sonomill {

namespace {

// Ansi() can be null, which std::string must not be built from; the reports then show an empty
// path.
std::string PathText(const DualString& path) { return path.Ansi() ? path.Ansi() : ""; }

// "8, 16 and 24".
std::string Listed(const std::vector<uint32_t>& values)
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += i + 1 == values.size() ? " and " : ", ";
        text += std::to_string(values[i]);
    }
    return text;
}

// The rates a frame header names, ascending; with `kbps` non-zero only
// those whose version carries that constant bitrate.
std::vector<uint32_t> RatesTaking(uint32_t kbps)
{
    std::vector<uint32_t> rates;
    // The table is walked backwards to give ascending rates.
    for (auto row = std::rbegin(mpeg_layer3::kRates); row != std::rend(mpeg_layer3::kRates); ++row)
        if (kbps == 0 || mpeg_layer3::BitratesOf(row->version).Contains(kbps))
            rates.push_back(row->rate);
    return rates;
}

std::vector<uint32_t> AnyBitrate()
{
    std::vector<uint32_t> bitrates;
    // Tries each value against the same test RefusalText applies, so the list offered cannot
    // disagree with the refusal.
    for (uint32_t kbps = 1; kbps <= 320; ++kbps)
        if (mpeg_layer3::IsVbrBound(kbps))
            bitrates.push_back(kbps);
    return bitrates;
}

} // namespace

// Checks the rate first, since the bitrates on offer depend on it, then the constant bitrate, then
// the VBR bounds. When none of these explains the refusal, the text ends with the error number.
std::string Mp3EncodeStage::RefusalText(const BE_CONFIG& config, BE_ERR error)
{
    const uint32_t rate = config.dwSampleRate;
    const uint32_t kbps = config.dwBitrate;
    std::string text = "the encoder refuses " + std::to_string(rate) + " Hz at ";
    text += config.bEnableVBR ? "VBR " + std::to_string(kbps) + " to " + std::to_string(config.dwMaxBitrate)
                              : std::to_string(kbps);
    text += " kbit/s (error " + std::to_string(error) + ")";
    const mpeg_layer3::RateRow* row = mpeg_layer3::FindRate(rate);
    if (!row) {
        // A constant 320 kbit/s at 50000 Hz yields 32000, 44100 and 48000 Hz. VBR passes 0 and so
        // lists every rate, as its lower bound alone does not rule a rate out.
        std::vector<uint32_t> rates = RatesTaking(config.bEnableVBR ? 0 : kbps);
        // Empty when no MPEG version has the bitrate, such as 100 kbit/s; the full list of rates
        // is named instead.
        if (rates.empty())
            return text + "; MP3 offers " + Listed(RatesTaking(0)) + " Hz, none of them at " + std::to_string(kbps) +
                   " kbit/s";
        return text + (config.bEnableVBR ? "; MP3 offers " : "; at " + std::to_string(kbps) + " kbit/s MP3 offers ") +
               Listed(rates) + " Hz";
    }
    // The rate is valid but its version lacks the bitrate: 22050 Hz is MPEG-2, which stops at 160
    // kbit/s, so 320 ends up here.
    if (!config.bEnableVBR && !mpeg_layer3::BitratesOf(row->version).Contains(kbps)) {
        auto offered = mpeg_layer3::BitratesOf(row->version);
        return text + "; at " + std::to_string(rate) + " Hz MP3 offers " +
               Listed(std::vector<uint32_t>(offered.begin(), offered.end())) + " kbit/s";
    }
    if (config.bEnableVBR && (!mpeg_layer3::IsVbrBound(kbps) || !mpeg_layer3::IsVbrBound(config.dwMaxBitrate)))
        return text + "; VBR bounds are MP3 bitrates: " + Listed(AnyBitrate()) + " kbit/s";
    return text;
}

Mp3EncodeStage::Mp3EncodeStage()
{
    libraryPath.Assign(LibraryState::EncoderDirectory());
    DualString name(kEncoderLibraryName);
    libraryPath.Append(name);
}

// The result of TearDown is lost here; a caller that needs to know whether the file was completed
// calls Finalize first, after which this finds nothing left to do.
Mp3EncodeStage::~Mp3EncodeStage() { TearDown(); }

int32_t Mp3EncodeStage::Fail(const std::string& why)
{
    ReportStageFailure(Component::Mp3Encoder, why);
    TearDown();
    return -1;
}

int32_t Mp3EncodeStage::Run(const WAVEFORMATEX*, const void* outFormat, uint32_t, DualString, DualString destination,
                            uint32_t, Stage* nextStage, uint32_t extra)
{
    CoInitialize(nullptr);
    comInitialized = true;
    ResetFlags();
    config = *static_cast<const BE_CONFIG*>(outFormat);
    // Gapless: a CBR file gets the Info/LAME frame as well, which records
    // its length and the encoder's delay and padding.
    if (extra & SONOMILL_GAPLESS)
        config.bWriteVBRHeader = TRUE;
    // A VBR file gets the tag frame even when the record leaves bWriteVBRHeader clear.
    writeTagFrame = config.bEnableVBR || config.bWriteVBRHeader;

    if (!destination.Empty()) {
        destinationPath = destination;
        // CREATE_ALWAYS empties an existing file, even if a later step of Run fails. With an empty
        // destination mp3File stays null, and WriteOutput fails as soon as there is something to
        // write.
        mp3File = std::make_unique<FileHandle>(destination, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
        if (!mp3File->IsOpen())
            return Fail("cannot create " + PathText(destination));
    }

    library = isNt ? LoadLibraryW(libraryPath.Wide()) : LoadLibraryA(libraryPath.Ansi());
    if (!library)
        return Fail("cannot load " + PathText(libraryPath));
    // The other methods call these pointers without checking them, so Run gives up below if one is
    // missing.
    beVersion = reinterpret_cast<BEVERSION>(GetProcAddress(library, TEXT_BEVERSION));
    beInitStream = reinterpret_cast<BEINITSTREAM>(GetProcAddress(library, TEXT_BEINITSTREAM));
    beEncodeChunk = reinterpret_cast<BEENCODECHUNK>(GetProcAddress(library, TEXT_BEENCODECHUNK));
    beDeinitStream = reinterpret_cast<BEDEINITSTREAM>(GetProcAddress(library, TEXT_BEDEINITSTREAM));
    beCloseStream = reinterpret_cast<BECLOSESTREAM>(GetProcAddress(library, TEXT_BECLOSESTREAM));
    beWriteVBRHeader = reinterpret_cast<BEWRITEVBRHEADER>(GetProcAddress(library, TEXT_BEWRITEVBRHEADER));
    if (!beVersion || !beInitStream || !beEncodeChunk || !beDeinitStream || !beCloseStream || !beWriteVBRHeader)
        return Fail(std::string("an entry point is missing in ") + libraryPath.Ansi());

    DWORD samples = 0;
    DWORD minOutput = 0;
    BE_ERR result = beInitStream(&config, &samples, &minOutput, &encodeStream);
    if (result != BE_ERR_SUCCESS)
        return Fail(RefusalText(config, result));
    // Set only after beInitStream succeeded, so that TearDown neither flushes nor closes a stream
    // that was never opened.
    streamOpened = true;
    // Counted in 16-bit samples over all channels, whereas outputChunk is in bytes.
    inputChunk = samples;
    outputChunk = minOutput;
    firstBlock = true;
    next = nextStage;
    return 0;
}

int32_t Mp3EncodeStage::Process(StreamBuffer& in, StreamBuffer& out)
{
    // Whole 4-byte units (two 16-bit samples), at most one chunk of samples.
    uint32_t samples = std::min(in.Length() / 4, inputChunk / 2) * 2;
    // The end of the stream (the one call with less than a chunk): a mono
    // stream of an odd length ends in half a unit, its last sample, which
    // goes in too rather than be lost.
    if (in.Length() < inputChunk && BeInputChannels(config) == 1)
        samples = in.Length() / 2;
    // With an inputChunk of 2304, 10000 bytes give min(2500, 1152) * 2 = 2304 samples. Ten mono
    // bytes give 4 by units, raised to 5 by the step above. Three stereo bytes give 0 and stay in
    // `in`.
    if (samples == 0)
        return 0;
    uint8_t* area = out.Reserve(outputChunk);
    DWORD produced = 0;
    BE_ERR result = beEncodeChunk(encodeStream, samples, reinterpret_cast<const int16_t*>(in.Data()), area, &produced);
    if (result != BE_ERR_SUCCESS) {
        ReportStageFailure(Component::Mp3Encoder, "encoding failed (error " + std::to_string(result) + ")");
        return -1;
    }
    // Two bytes per sample, taken only after the encoder accepted them. `produced` may be 0, as
    // the encoder holds frames back.
    in.Consume(samples * 2);
    out.Commit(produced);
    return 0;
}

int32_t Mp3EncodeStage::WriteOutput(StreamBuffer& out)
{
    if (out.Length() == 0)
        return 0;
    const uint32_t length = out.Length();
    const uint32_t written = mp3File ? mp3File->Write(out.Data(), length) : 0;
    // Only what reached the file is dropped, so after a short write the rest is still in `out`.
    out.Consume(written);
    if (written != length) {
        ReportStageFailure(Component::Mp3Encoder, "cannot write " + PathText(destinationPath) + " (disk full?)");
        return -1;
    }
    return 0;
}

int32_t Mp3EncodeStage::Drain(StreamBuffer& out)
{
    if (!streamOpened || streamFlushed)
        return 0;
    // Set before the call, so that a failed flush is not tried again by TearDown.
    streamFlushed = true;
    uint8_t* area = out.Reserve(2 * outputChunk);
    DWORD produced = 0;
    BE_ERR result = beDeinitStream(encodeStream, area, &produced);
    if (result != BE_ERR_SUCCESS) {
        ReportStageFailure(Component::Mp3Encoder, "flushing failed (error " + std::to_string(result) + ")");
        return -1;
    }
    out.Commit(produced);
    return 0;
}

int32_t Mp3EncodeStage::Finalize() { return TearDown() ? 0 : -1; }

bool Mp3EncodeStage::TearDown()
{
    bool complete = true;
    // Remembered because streamOpened is cleared below; without it a Run that failed before the
    // encoder opened would go on to the tag frame.
    bool wrote = streamOpened;
    if (streamOpened) {
        // After a failed chain the end-of-stream pass did not run; what the
        // encoder holds goes to the file that is discarded anyway.
        if (!streamFlushed) {
            uint8_t* area = output.Reserve(2 * outputChunk);
            DWORD produced = 0;
            if (beDeinitStream(encodeStream, area, &produced) == BE_ERR_SUCCESS)
                output.Commit(produced);
            else
                complete = false;
            if (mp3File && WriteOutput(output) < 0)
                complete = false;
        }
        beCloseStream(encodeStream);
        streamOpened = false;
        streamFlushed = false;
        encodeStream = 0;
    }
    const std::string path = PathText(destinationPath);
    if (mp3File) {
        if (!mp3File->Close()) {
            ReportStageFailure(Component::Mp3Encoder, "cannot close " + path);
            complete = false;
        }
        mp3File.reset();
    }
    // The header goes into the closed file; without it a VBR file tells
    // players neither its length nor where to seek.
    if (wrote && writeTagFrame) {
        // The entry point opens the file itself by a narrow path; a destination without one counts
        // as a header failure.
        BE_ERR result = destinationPath.Ansi() ? beWriteVBRHeader(destinationPath.Ansi()) : BE_ERR_VBR_HEADER;
        if (result != BE_ERR_SUCCESS) {
            ReportStageFailure(Component::Mp3Encoder,
                               "cannot write the VBR header of " + path + " (error " + std::to_string(result) + ")");
            complete = false;
        }
    }
    // Unloaded only now, because beCloseStream and beWriteVBRHeader above are code inside the
    // library.
    if (library) {
        FreeLibrary(library);
        library = nullptr;
    }
    config = BE_CONFIG{};
    writeTagFrame = false;
    if (comInitialized) {
        CoUninitialize();
        comInitialized = false;
    }
    // A repeated call finds nothing open and returns true, so a failure is told only by the call
    // that met it.
    return complete;
}

} // namespace sonomill
