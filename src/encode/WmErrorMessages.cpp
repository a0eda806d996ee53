/*
 * Finds a readable text for a Windows Media status code and shows it in a message box. ShowWmError
 * asks WmErrorText, which tries the fixed table through FindWmErrorText, then the system's
 * messages, and at last names the code in hex, so the user always gets some text. Apart from the
 * constant table there is no shared data, and the calls need no order.
 */
#include "encode/WmErrorMessages.h"

#include <cstdio>

#include "ui/UserInterface.h"
#include "win32/Kernel.h"

namespace sonomill {

namespace {

// One code with its text. The code is held unsigned, since values such as 0xC00D0005 do not fit a
// signed 32-bit HRESULT and would be a narrowing error in the braces of the table.
struct WmErrorRow {
    DWORD code;
    // Points to a string literal, so it stays valid for the whole run and is not to be freed.
    const char* text;
};

// The Windows Media status codes and their texts, as the runtime documents
// them (the spelling of the original texts is kept).
static const WmErrorRow kWmErrors[] = {
    // success codes
    {0x000D0000, "The requested operation is pending completion"},                   // NS_S_CALLPENDING
    {0x000D0001, "The requested operation was aborted by the client"},               // NS_S_CALLABORTED
    {0x000D0002, "The stream was purposefully stopped before completion"},           // NS_S_STREAM_TRUNCATED
    {0x000D0BC8, "The requested operation has caused the source to rebuffer"},       // NS_S_REBUFFERING
    {0x000D0BC9, "The requested operation has caused the source to degrade codec quality"}, // NS_S_DEGRADING_QUALITY
    // warnings
    {0x800D0003, "The maximum filebitrate value specified is greater than the server's configured maximum bandwidth"},
    {0x800D0004, "The maximum bandwidth value specified is less than the maximum filebitrate"},
    // errors: network, server and files
    {0xC00D0005, "There is no connection established with the NetShow server. The operation failed"},
    {0xC00D0006, "Unable to establish a connection to the server"},
    {0xC00D0007, "Unable to destroy the title"},
    {0xC00D0008, "Unable to rename the title"},
    {0xC00D0009, "Unable to offline disk"},
    {0xC00D000A, "Unable to online disk"},
    {0xC00D000B, "There is no file parser registered for this type of file"},
    {0xC00D000C, "There is no data connection established"},
    {0xC00D000D, "Failed to load the local play DLL"},
    {0xC00D000E, "The network is busy"},
    {0xC00D000F, "The server session limit was exceeded"},
    {0xC00D0010, "The network connection already exists"},
    {0xC00D0011, "Index %1 is invalid"},
    {0xC00D0012, "There is no protocol or protocol version supported by both the client and the server"},
    {0xC00D0013, "There was no timely response from server"},
    {0xC00D0014, "Error writing to the network"},
    {0xC00D0015, "Error reading from the network"},
    {0xC00D0016, "Error writing to a disk"},
    {0xC00D0017, "Error reading from a disk"},
    {0xC00D0018, "Error writing to a file"},
    {0xC00D0019, "Error reading from a file"},
    {0xC00D001A, "The system cannot find the file specified"},
    {0xC00D001B, "The file already exists"},
    {0xC00D001C, "The file name, directory name, or volume label syntax is incorrect"},
    {0xC00D001D, "Failed to open a file"},
    {0xC00D001E, "Unable to allocate a file"},
    {0xC00D001F, "Unable to initialize a file"},
    {0xC00D0020, "Unable to play a file"},
    {0xC00D0021, "Could not set the disk UID"},
    {0xC00D0022, "An error was induced for testing purposes"},
    {0xC00D0023, "Two Content Servers failed to communicate"},
    {0xC00D0024, "An unknown error occurred"},
    {0xC00D0025, "The requested resource is in use"},
    {0xC00D0026, "The specified stream type is not recognized"},
    {0xC00D0027, "The network service provider failed"},
    {0xC00D0028, "An attempt to acquire a network resource failed"},
    {0xC00D0029, "The network connection has failed"},
    {0xC00D002A, "The session is being terminated locally"},
    {0xC00D002F, "Invalid or corrupt data was encountered"},
    {0xC00D0032, "The server received invalid data from the client on the control connection"},
    {0xC00D0033, "There is no stream available"},
    {0xC00D0034, "There is no more data in the stream"},
    {0xC00D003C, "The specified stream does not exist"},
    {0xC00D003D, "The specified archive could not be opened"},
    // errors: codecs, content protection, profiles
    {0xC00D0BB8, "The input audio format must be a valid, PCM audio format"},
    {0xC00D0BB9, "The MSAudio codec is not installed on this system"},
    {0xC00D0BBA, "An unexpected error occured with the MSAudio codec"},
    {0xC00D0BBB, "The MSAudio codec does not support the specified output format"},
    {0xC00D0BBC, "The object must be fully configured before audio samples can be processed"},
    {0xC00D0BBD, "The content is protected and cannot be opened at this time"},
    {0xC00D0BBE, "A playback license is required to open this content"},
    {0xC00D0BBF, "This content has been tampered with and cannot be opened"},
    {0xC00D0BC0, "The license is to open this content has expired"},
    {0xC00D0BC1, "The requested rights prevent the content from being opened"},
    {0xC00D0BC2, "The requested audio codec is not installed on this system"},
    {0xC00D0BC3, "An unexpected error occurred with the audio codec"},
    {0xC00D0BC4, "The requested video codec is not installed on this system"},
    {0xC00D0BC5, "An unexpected error occurred with the video codec"},
    {0xC00D0BC6, "The Profile is invalid"},
    {0xC00D0BC7, "A new version of the SDK is needed to play the requested content"},
};
// Counts the rows as table size over row size. Adding or dropping a row stops the build until the
// number here is changed too, which catches a row lost by accident.
static_assert(sizeof kWmErrors / sizeof kWmErrors[0] == 67, "the message table has 67 rows");

constexpr const char* kCaption = "Internal error";

} // namespace

// Searches the table from the top and gives the first row that matches. Codes are compared as
// unsigned bits: 0xC00D0005 arrives as the signed value -1072889851 and the cast turns it back.
// The text is handed out as stored, so the %1 in the text of 0xC00D0011 is not filled in.
const char* FindWmErrorText(HRESULT code)
{
    for (const auto& row : kWmErrors)
        if (row.code == static_cast<DWORD>(code))
            return row.text;
    // Null tells a miss apart from a text; WmErrorText relies on it to go on to the system's
    // messages.
    return nullptr;
}

// Returns a string of its own, because two of the three sources, the system's buffer and the local
// array, do not outlive the call.
std::string WmErrorText(HRESULT code)
{
    if (const char* text = FindWmErrorText(code))
        return text;
    // Stays null unless the system allocates a buffer. With FORMAT_MESSAGE_ALLOCATE_BUFFER the
    // function wants the address of this pointer in place of a buffer, hence the cast below.
    char* system = nullptr;
    // The inserts must be ignored because no arguments are passed: a system text with %1 in it
    // would otherwise look for one. With an allocated buffer the size given, 0, is only a minimum.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&system), 0,
                                  nullptr);
    // A length of 0 means the system has no text for the code or the call failed; both lead to the
    // hex form below.
    if (length != 0 && system) {
        // The text is copied before the buffer is freed. The buffer belongs to the caller and must
        // go back through LocalFree, not delete or free. A line break at the end of the system's
        // text is kept.
        std::string text(system, length);
        LocalFree(system);
        return text;
    }
    // The system knows no text either: name the code, so the user has
    // something to look up.
    char named[32];
    // The longest result is 16 characters, 8 hex digits and the closing null, 25 bytes in all, so
    // it fits the 32. E_FAIL gives "Unknown error 0x80004005"; a small code such as 5 is padded to
    // 0x00000005.
    std::snprintf(named, sizeof named, "Unknown error 0x%08X", static_cast<unsigned>(code));
    return named;
}

// The result is the message box's own, not a status, so callers must keep `code` themselves if
// they want to return it, as WmaWriter::Report does.
int ShowWmError(HRESULT code)
{
    // Held in a local so that the pointer from c_str() stays valid until the box returns.
    std::string text = WmErrorText(code);
    return MessageBoxA(nullptr, text.c_str(), kCaption, MB_ICONINFORMATION);
}

} // namespace sonomill
