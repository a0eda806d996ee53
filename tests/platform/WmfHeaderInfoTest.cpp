// The reader's IWMHeaderInfo: the file-level Duration and Bitrate against
// what ffprobe reads of the same ffmpeg-made files, the copy-out rules, and
// the calls made while no file is open.
#include "WmfTestSupport.h"

#include "../cli/CliTestSupport.h" // reading files with ffprobe

namespace {

using namespace wmf_test;
using cli_test::DurationSeconds;
using cli_test::Ffprobe;

// A reader and its header face, released in that order by the test's end.
struct HeaderFixture {
    // Being a member, the callback is destroyed only after the destructor body has released the
    // reader, so a closing reported during that release still finds it alive.
    RecordingCallback callback;
    IWMReader* reader = nullptr;
    IWMHeaderInfo* header = nullptr;
    // Uses EXPECT, since gtest's ASSERT macros cannot return from a constructor. A failed step
    // leaves header null, so a test has to check header before its first call through it.
    HeaderFixture()
    {
        EXPECT_EQ(WMCreateReader(nullptr, 0, &reader), S_OK);
        if (reader) {
            EXPECT_EQ(reader->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&header)), S_OK);
        }
    }
    // Either pointer may still be null here when creating the reader or asking for the header
    // failed.
    ~HeaderFixture()
    {
        if (header)
            header->Release();
        if (reader)
            reader->Release();
    }
    // Passes the address of its own copy of stream, so whatever the call writes there is lost to
    // the test. The default 0 asks at file level. The length goes both ways: room in bytes going
    // in, size of the value coming out. A null value asks for the size alone.
    HRESULT Get(LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length, WORD stream = 0)
    {
        return header->GetAttributeByName(&stream, name, type, value, length);
    }
};

// The settings of one encoded file. MakeWma takes the seconds before the kbps, the reverse of the
// order here, so the fields must be passed by name.
struct FileCase {
    const char* codec;
    int rate;
    int channels;
    int kbps;
    double seconds;
};

class WmfHeaderInfoFile : public testing::TestWithParam<FileCase> {};

TEST_P(WmfHeaderInfoFile, DurationAndBitrateMatchFfprobe)
{
    const FileCase& c = GetParam();
    TempDir dir;
    std::string file = MakeWma(dir, "in.wma", c.codec, c.rate, c.channels, c.seconds, c.kbps);
    HeaderFixture f;
    ASSERT_NE(f.header, nullptr);
    ASSERT_TRUE(OpenAndWait(f.reader, f.callback, file));

    // Starts as a type neither attribute has, so the check below shows that the call really set
    // it.
    WMT_ATTR_DATATYPE type = WMT_TYPE_BINARY;
    QWORD duration = 0;
    WORD length = sizeof duration;
    ASSERT_EQ(f.Get(g_wszWMDuration, &type, reinterpret_cast<BYTE*>(&duration), &length), S_OK);
    EXPECT_EQ(type, WMT_TYPE_QWORD);
    EXPECT_EQ(length, sizeof duration);
    // Checked to be above zero first, so that a probe that yields no duration cannot pass as a
    // match for a reader that gives 0.
    double theirs = DurationSeconds(file);
    ASSERT_GT(theirs, 0.0);
    // The duration counts units of 100 nanoseconds, hence the 1e7: a file of 3.3 seconds is about
    // 33,000,000 units. The two may differ by 50 milliseconds.
    EXPECT_NEAR(duration / 1e7, theirs, 0.050);

    DWORD bitrate = 0;
    // Must be set again: the first call left 8 here, the size of the duration, while the bitrate
    // has room for only 4 bytes.
    length = sizeof bitrate;
    ASSERT_EQ(f.Get(g_wszWMBitrate, &type, reinterpret_cast<BYTE*>(&bitrate), &length), S_OK);
    EXPECT_EQ(type, WMT_TYPE_DWORD);
    EXPECT_EQ(length, sizeof bitrate);
    // Compared as decimal text, so the bitrate has no tolerance, unlike the duration.
    EXPECT_EQ(std::to_string(bitrate), Ffprobe(file, "bit_rate"));
}

INSTANTIATE_TEST_SUITE_P(Files, WmfHeaderInfoFile,
                         testing::Values(FileCase{"wmav2", 44100, 2, 128, 3.3}, FileCase{"wmav2", 22050, 1, 32, 2.05},
                                         FileCase{"wmav1", 48000, 2, 96, 0.7}),
                         [](const auto& info) {
                             // Gives names such as wmav2_44100_2ch_128k. gtest wants them unique,
                             // and the duration is not part of them, so two cases that differ only
                             // in seconds would clash.
                             const FileCase& c = info.param;
                             return std::string(c.codec) + "_" + std::to_string(c.rate) + "_" +
                                    std::to_string(c.channels) + "ch_" + std::to_string(c.kbps) + "k";
                         });

// Copying out: the length query, a short buffer, a roomy one, names and
// streams the header does not have.
struct CopyCase {
    const char* label;
    const WCHAR* name;
    WORD stream;
    // False passes a null value pointer, which turns the call into a length query.
    bool withValue;
    // The length passed in, which may be less than the real buffer of 16 bytes but must not exceed
    // it.
    WORD room;
    HRESULT expected;
    // The full size of the value, expected even when the buffer was too short: DurationShort
    // offers 4 bytes and gets 8 back. For ASF_E_NOTFOUND neither this nor typeAfter is compared,
    // so those rows may hold anything.
    WORD lengthAfter;
    WMT_ATTR_DATATYPE typeAfter;
};

class WmfHeaderInfoCopy : public testing::TestWithParam<CopyCase> {};

TEST_P(WmfHeaderInfoCopy, FollowsTheBufferContract)
{
    const CopyCase& c = GetParam();
    TempDir dir;
    std::string file = MakeWma(dir, "in.wma", "wmav2", 22050, 1, 0.5, 32);
    HeaderFixture f;
    ASSERT_NE(f.header, nullptr);
    ASSERT_TRUE(OpenAndWait(f.reader, f.callback, file));

    BYTE buffer[16];
    // A known fill, so that any byte the call touches beyond the value shows up in the loop at the
    // end.
    std::memset(buffer, 0xA5, sizeof buffer);
    WMT_ATTR_DATATYPE type = WMT_TYPE_BINARY;
    WORD length = c.room;
    EXPECT_EQ(f.Get(c.name, &type, c.withValue ? buffer : nullptr, &length, c.stream), c.expected);
    // An attribute that is not found has no size or type to report, so the test makes no demand on
    // either.
    if (c.expected != ASF_E_NOTFOUND) {
        EXPECT_EQ(length, c.lengthAfter);
        EXPECT_EQ(type, c.typeAfter);
    }
    // Nothing is written past the value, nor at all by a failed call.
    size_t written = c.expected == S_OK && c.withValue ? c.lengthAfter : 0;
    // BitrateRoomy starts at byte 4 and checks 12 untouched bytes; BitrateShort starts at 0 and
    // checks all 16, as a refused copy must not leave part of a value behind.
    for (size_t i = written; i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WmfHeaderInfoCopy,
    testing::Values(CopyCase{"DurationLength", g_wszWMDuration, 0, false, 0, S_OK, 8, WMT_TYPE_QWORD},
                    CopyCase{"BitrateLength", g_wszWMBitrate, 0, false, 0, S_OK, 4, WMT_TYPE_DWORD},
                    CopyCase{"DurationShort", g_wszWMDuration, 0, true, 4, ASF_E_BUFFERTOOSMALL, 8, WMT_TYPE_QWORD},
                    CopyCase{"BitrateShort", g_wszWMBitrate, 0, true, 3, ASF_E_BUFFERTOOSMALL, 4, WMT_TYPE_DWORD},
                    CopyCase{"BitrateRoomy", g_wszWMBitrate, 0, true, 16, S_OK, 4, WMT_TYPE_DWORD},
                    CopyCase{"UnknownName", u"NoSuchAttribute", 0, true, 16, ASF_E_NOTFOUND, 0, WMT_TYPE_DWORD},
                    CopyCase{"AudioStream", g_wszWMDuration, 1, true, 16, ASF_E_NOTFOUND, 0, WMT_TYPE_DWORD}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(WmfHeaderInfo, NullArgumentsAreRefused)
{
    TempDir dir;
    std::string file = MakeWma(dir, "in.wma", "wmav2", 22050, 1, 0.5, 32);
    HeaderFixture f;
    ASSERT_NE(f.header, nullptr);
    // With a file open, the refusals below can come only from the arguments and not from the
    // NS_E_INVALID_REQUEST of a closed reader.
    ASSERT_TRUE(OpenAndWait(f.reader, f.callback, file));
    WORD stream = 0;
    WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
    WORD length = 0;
    // A missing input, the stream or the name, gives E_INVALIDARG; a missing output, the type or
    // the length, gives E_POINTER. The null value in all four calls is no error, as it only asks
    // for the length.
    EXPECT_EQ(f.header->GetAttributeByName(nullptr, g_wszWMDuration, &type, nullptr, &length), E_INVALIDARG);
    EXPECT_EQ(f.header->GetAttributeByName(&stream, nullptr, &type, nullptr, &length), E_INVALIDARG);
    EXPECT_EQ(f.header->GetAttributeByName(&stream, g_wszWMDuration, nullptr, nullptr, &length), E_POINTER);
    EXPECT_EQ(f.header->GetAttributeByName(&stream, g_wszWMDuration, &type, nullptr, nullptr), E_POINTER);
}

// The interface is there from the start; its calls answer only while a file
// is open: NS_E_INVALID_REQUEST before and after, the open's failure after
// a failed open.
TEST(WmfHeaderInfo, AnswersOnlyWhileAFileIsOpen)
{
    TempDir dir;
    std::string file = MakeWma(dir, "in.wma", "wmav2", 22050, 1, 0.5, 32);
    // Outlives the reader, which reports its closing to the last callback.
    RecordingCallback missing;
    HeaderFixture f;
    ASSERT_NE(f.header, nullptr);
    WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
    WORD length = 0;
    // A length query is enough here, since only the status matters. It passes no value buffer, so
    // length needs no reset between the calls.
    EXPECT_EQ(f.Get(g_wszWMDuration, &type, nullptr, &length), NS_E_INVALID_REQUEST);

    ASSERT_TRUE(OpenAndWait(f.reader, f.callback, file));
    EXPECT_EQ(f.Get(g_wszWMDuration, &type, nullptr, &length), S_OK);
    EXPECT_EQ(f.reader->Close(), S_OK);
    // Closing takes the reader back to the answer it gave before the first open.
    EXPECT_EQ(f.Get(g_wszWMDuration, &type, nullptr, &length), NS_E_INVALID_REQUEST);

    // True for a file that does not exist: the helper reports that the open ran to its end, not
    // that it succeeded. The failure itself shows in the next call's result.
    ASSERT_TRUE(OpenAndWait(f.reader, missing, dir / "none.wma"));
    EXPECT_EQ(f.Get(g_wszWMBitrate, &type, nullptr, &length), NS_E_FILE_NOT_FOUND);
}

// The header face is the reader object: each gives the other, and the
// object stays while either is held.
TEST(WmfHeaderInfo, IsTheReaderObject)
{
    IWMReader* reader = nullptr;
    ASSERT_EQ(WMCreateReader(nullptr, 0, &reader), S_OK);
    IWMHeaderInfo* header = nullptr;
    ASSERT_EQ(reader->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&header)), S_OK);
    IWMReader* back = nullptr;
    ASSERT_EQ(header->QueryInterface(IID_IWMReader, reinterpret_cast<void**>(&back)), S_OK);
    // The way back gives the same IWMReader pointer, not a second object or a wrapper.
    EXPECT_EQ(back, reader);
    IUnknown* fromReader = nullptr;
    IUnknown* fromHeader = nullptr;
    ASSERT_EQ(reader->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromReader)), S_OK);
    ASSERT_EQ(header->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromHeader)), S_OK);
    // COM identifies an object by its IUnknown pointer, so this comparison is the one that proves
    // both faces belong to one object.
    EXPECT_EQ(fromReader, fromHeader);
    // Five references are held at this point: reader, header, back, fromReader and fromHeader. The
    // four releases here leave the header's alone to keep the object alive.
    fromReader->Release();
    fromHeader->Release();
    back->Release();
    reader->Release();
    WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
    WORD stream = 0;
    WORD length = 0;
    // No file was ever opened, so this is the normal answer of a living object, given after the
    // reader pointer has been released.
    EXPECT_EQ(header->GetAttributeByName(&stream, g_wszWMDuration, &type, nullptr, &length), NS_E_INVALID_REQUEST);
    // Zero shows that the count is shared by both faces and that no QueryInterface above took a
    // reference too many.
    EXPECT_EQ(header->Release(), 0u);
}

} // namespace
