// The content signatures of the table of source kinds, over crafted first
// bytes, with the extension breaking a tie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/SourceKinds.h"

using namespace sonomill;

namespace {

// The length is passed explicitly because the signatures contain zero bytes, at which a string
// built from the pointer alone would end. It must not exceed the size of the literal.
std::string Bytes(const char* text, size_t n) { return std::string(text, n); }

// One MPEG-1 Layer III frame header (128 kbit/s, 44.1 kHz, joint stereo):
// 417 bytes of frame.
std::string MpegFrame()
{
    // The length follows from the header: 144 * 128000 / 44100 = 417.9, rounded down as no padding
    // is flagged. A second frame appended to this one therefore has its header exactly where the
    // first says it will be.
    std::string frame(417, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xFB';
    frame[2] = '\x90';
    frame[3] = '\x44';
    return frame;
}

// Builds a 28-byte page header in front of the packet: 6 fixed bytes, 20 zeros, a segment count of
// one and the packet's length. One length byte describes a complete packet only below 255 bytes,
// so packets must stay shorter. The checksum is left at zero.
std::string OggPage(const std::string& packet)
{
    std::string page = Bytes("OggS\0\x02", 6) + std::string(20, '\0');
    page += '\x01';
    page += static_cast<char>(packet.size());
    return page + packet;
}

TEST(SourceKinds, TheFirstBytesNameTheKind)
{
    const std::string vorbis = OggPage(Bytes("\x01vorbis\0\0\0\0\x02", 12) + std::string(20, '\0'));
    // The last size byte, 5, counts the bytes after the 10-byte tag header, so whatever is
    // appended starts at offset 15.
    const std::string id3 = Bytes("ID3\x03\0\0\0\0\0\x05", 10) + std::string(5, '\0');
    struct Case {
        const char* what;
        std::string bytes;
        const char16_t* name;
        SourceType type;
    };
    // Many names contradict their bytes on purpose, to show that content wins. A lone MPEG frame
    // followed by junk stays unknown even as "a.mp3"; a second header at offset 417 is needed. The
    // FLAC literal is split because F would otherwise be read as another hex digit of the escape.
    const Case cases[] = {
        {"RIFF WAVE", Bytes("RIFF\x24\0\0\0WAVEfmt ", 16), u"a.mp3", kSourceWav},
        {"RF64", Bytes("RF64\xFF\xFF\xFF\xFFWAVEds64", 16), u"a.bin", kSourceWav},
        {"BW64", Bytes("BW64\xFF\xFF\xFF\xFFWAVEds64", 16), u"a.ogg", kSourceWav},
        {"RIFX, for the WAV reader to refuse", Bytes("RIFX\0\0\0\x24WAVEfmt ", 16), u"a.wma", kSourceWav},
        {"RIFF of another form", Bytes("RIFF\x24\0\0\0AVI LIST", 16), u"a.bin", kSourceUnknown},
        {"Ogg Vorbis", vorbis, u"a.wav", kSourceOgg},
        {"Ogg Vorbis behind an ID3v2 tag", id3 + vorbis, u"a.mp3", kSourceOgg},
        {"Ogg FLAC", OggPage(Bytes("\x7F""FLAC\x01\0", 7) + std::string(20, '\0')), u"a.bin", kSourceUnknown},
        {"ASF header",
         Bytes("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) + std::string(14, '\0'),
         u"a.ogg", kSourceWma},
        {"ID3v2", id3 + "junk", u"a.wav", kSourceMp3},
        {"two MPEG frames", MpegFrame() + MpegFrame(), u"a.ogg", kSourceMp3},
        {"one MPEG frame and junk", MpegFrame() + std::string(417, 'x'), u"a.mp3", kSourceUnknown},
        {"nothing", std::string(), u"a.wav", kSourceUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SourceKind* byName = SourceKinds::ForExtension(DualString(c.name));
        // The kind found by name is passed only as a hint, and it is null for names such as
        // "a.bin".
        const SourceKind* kind = SourceKinds::ForContent(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                         c.bytes.size(), byName);
        EXPECT_EQ(kind ? kind->type : kSourceUnknown, c.type);
    }
}

TEST(SourceKinds, EachTypeHasOneRowWithAStageAndANamedTag)
{
    for (SourceType type : {kSourceWav, kSourceMp3, kSourceWma, kSourceOgg}) {
        const SourceKind* kind = SourceKinds::ForType(type);
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(kind->type, type);
        EXPECT_NE(kind->makeStage(), nullptr);
    }
    // These lookups are dereferenced unchecked, which relies on the loop above having ended the
    // test if a row were missing.
    EXPECT_EQ(SourceKinds::ForType(kSourceMp3)->reportedTag, WAVE_FORMAT_MPEGLAYER3);
    EXPECT_EQ(SourceKinds::ForType(kSourceWma)->reportedTag, WAVE_FORMAT_WMAUDIO2);
    EXPECT_EQ(SourceKinds::ForType(kSourceOgg)->reportedTag, WAVE_FORMAT_OGG_VORBIS_MODE1);
    EXPECT_EQ(SourceKinds::ForType(kSourceUnknown), nullptr);
}

} // namespace
