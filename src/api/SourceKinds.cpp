#include "api/SourceKinds.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "api/SourceCheck.h"
#include "api/SourceProbe.h"
#include "common/Id3v2Tag.h"
#include "core/FileHandle.h"
#include "core/OsFamily.h"
#include "decode/Mp3DecodeStage.h"
#include "decode/Mp3StreamInfo.h"
#include "decode/OggDecodeStage.h"
#include "decode/PcmStage.h"
#include "decode/WmaDecodeStage.h"

namespace sonomill {

namespace {

// Enough for an ID3v2 header, an Ogg page header with its first packet's
// start, and two of the longest MPEG frames.
constexpr uint32_t kSniffBytes = 8192;

bool StartsWith(const uint8_t* bytes, size_t length, const char* text, size_t at = 0)
{
    size_t n = std::strlen(text);
    return length >= at + n && std::memcmp(bytes + at, text, n) == 0;
}

// RIFF, RF64 and BW64 files of WAVE form; RIFX too, so that the WAV reader
// gives its reason (big-endian) for refusing it.
bool IsWav(const uint8_t* bytes, size_t length)
{
    if (!StartsWith(bytes, length, "WAVE", 8))
        return false;
    for (const char* id : {"RIFF", "RF64", "BW64", "RIFX"})
        if (StartsWith(bytes, length, id))
            return true;
    return false;
}

// An Ogg page whose first packet is a Vorbis identification header.
bool IsVorbisPage(const uint8_t* bytes, size_t length)
{
    constexpr size_t kPageHeader = 27;
    if (!StartsWith(bytes, length, "OggS") || length < kPageHeader)
        return false;
    size_t packet = kPageHeader + bytes[26];
    return StartsWith(bytes, length, "\x01vorbis", packet);
}

// Bytes of a leading ID3v2 tag within the first bytes, 0 when none.
uint32_t TagBytes(const uint8_t* bytes, size_t length)
{
    return id3v2::TagSize(bytes, static_cast<uint32_t>(length < UINT32_MAX ? length : UINT32_MAX));
}

bool IsOgg(const uint8_t* bytes, size_t length)
{
    // The Ogg reader skips an ID3v2 tag in front.
    uint32_t tag = TagBytes(bytes, length);
    return tag < length && IsVorbisPage(bytes + tag, length - tag);
}

// The ASF header object's GUID, as stored.
const uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

bool IsAsf(const uint8_t* bytes, size_t length)
{
    return length >= sizeof kAsfHeader && std::memcmp(bytes, kAsfHeader, sizeof kAsfHeader) == 0;
}

// An ID3v2 tag (that is not an Ogg file's), or an MPEG frame header that the
// next one confirms.
bool IsMpeg(const uint8_t* bytes, size_t length)
{
    if (TagBytes(bytes, length) != 0)
        return !IsOgg(bytes, length);
    return Mp3StreamInfo::StartsStream(bytes, length);
}

SourceFacts ProbeWav(const DualString& path, HANDLE, bool isNt) { return SourceProbe::Wav(path, isNt); }
SourceFacts ProbeMp3(const DualString&, HANDLE file, bool) { return SourceProbe::Mp3(file); }
SourceFacts ProbeWma(const DualString& path, HANDLE, bool) { return SourceProbe::Wma(path); }
SourceFacts ProbeOgg(const DualString& path, HANDLE, bool) { return SourceProbe::Ogg(path); }

template <class T>
std::unique_ptr<Stage> Make()
{
    return std::make_unique<T>();
}

const SourceKind kKinds[] = {
    // WAV in RIFF, RF64 or BW64, any wave format the ACM decodes; read through
    // AVIFile by the PCM stage, which reports the file's own format tag.
    {kSourceWav, {u".wav", u".wave", nullptr}, IsWav, ProbeWav, Make<PcmStage>, 0, "WAV"},
    // MPEG audio, Layer III and (as .mp2/.mpga) Layers I and II, decoded by mpg123.
    {kSourceMp3, {u".mp3", u".mp2", u".mpga"}, IsMpeg, ProbeMp3, Make<Mp3DecodeStage>, WAVE_FORMAT_MPEGLAYER3, "MP3"},
    // Windows Media Audio in an ASF file, decoded by the Windows Media reader.
    {kSourceWma, {u".wma", u".asf", nullptr}, IsAsf, ProbeWma, Make<WmaDecodeStage>, WAVE_FORMAT_WMAUDIO2, "WMA"},
    // Ogg Vorbis, decoded by libvorbis over libogg.
    {kSourceOgg, {u".ogg", u".oga", nullptr}, IsOgg, ProbeOgg, Make<OggDecodeStage>, WAVE_FORMAT_OGG_VORBIS_MODE1,
     "Ogg Vorbis"},
};

// A probe that found audio knows its rate. Not the channels: the MP3
// record carries the channel mode there, and plain stereo is mode 0.
bool FoundAudio(const SourceFacts& facts) { return facts.format && facts.format->nSamplesPerSec != 0; }

} // namespace

const SourceKind* SourceKinds::begin() { return std::begin(kKinds); }

const SourceKind* SourceKinds::end() { return std::end(kKinds); }

const SourceKind* SourceKinds::ForType(SourceType type)
{
    for (const auto& kind : kKinds)
        if (kind.type == type)
            return &kind;
    return nullptr;
}

const SourceKind* SourceKinds::ForExtension(const DualString& path)
{
    DualString lower;
    lower.Assign(path);
    lower.ToLower();
    std::u16string text(lower.Wide(), static_cast<size_t>(lower.Length()));
    for (const auto& kind : kKinds) {
        for (const char16_t* extension : kind.extensions) {
            if (!extension)
                continue;
            std::u16string ending(extension);
            if (text.size() > ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0)
                return &kind;
        }
    }
    return nullptr;
}

const SourceKind* SourceKinds::ForContent(const uint8_t* bytes, size_t length, const SourceKind* byExtension)
{
    const SourceKind* first = nullptr;
    for (const auto& kind : kKinds) {
        if (!kind.sniff(bytes, length))
            continue;
        if (&kind == byExtension)
            return &kind;
        if (!first)
            first = &kind;
    }
    return first;
}

SourceKinds::Identified SourceKinds::Identify(const DualString& path)
{
    Identified found;
    const SourceKind* byExtension = ForExtension(path);
    const bool isNt = IsNtFamily();
    FileHandle file(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (!file.IsOpen()) {
        // Named as a kind: its reader says why it cannot read it.
        found.kind = byExtension;
        if (found.kind)
            found.facts = found.kind->probe(path, file.Handle(), isNt);
        else
            found.refusal = "cannot open " + std::string(path.Ansi() ? path.Ansi() : "");
        return found;
    }
    found.refusal = SourceCheck::Refusal(file, path);
    if (found.refusal) {
        found.kind = byExtension; // named, but not read
        return found;
    }
    std::vector<uint8_t> head(kSniffBytes);
    head.resize(file.Read(head.data(), kSniffBytes));
    file.Seek(0, FILE_BEGIN);
    if (const SourceKind* kind = ForContent(head.data(), head.size(), byExtension)) {
        found.kind = kind;
        found.facts = kind->probe(path, file.Handle(), isNt);
        return found;
    }
    // Content that shows no kind clearly (audio behind junk, say) is taken
    // as the extension's kind when that kind's probe finds audio in it.
    if (byExtension) {
        SourceFacts facts = byExtension->probe(path, file.Handle(), isNt);
        if (FoundAudio(facts)) {
            found.kind = byExtension;
            found.facts = std::move(facts);
        }
    }
    return found;
}

} // namespace sonomill
