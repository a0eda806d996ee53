/*
 * Opens a file through AVIFile and takes its first audio stream and format record. Each step of
 * Open runs only if the status is still good, and a failure at any point falls through to Close,
 * which releases whatever was obtained.
 */
#include "decode/AviAudioStream.h"

#include <algorithm>

namespace sonomill {

HRESULT AviAudioStream::Open(const DualString& path, bool isNt, UINT mode)
{
    Close();
    HRESULT status = isNt ? AVIFileOpenW(&file, path.Wide(), mode, nullptr)
                          : AVIFileOpenA(&file, path.Ansi(), mode, nullptr);
    if (status >= 0 && !file)
        status = AVIERR_FILEOPEN;
    if (status >= 0) {
        status = AVIFileGetStream(file, &stream, streamtypeAUDIO, 0);
        if (status >= 0 && !stream)
            status = AVIERR_NODATA;
    }
    LONG size = 0;
    // Called without a buffer, this only asks for the record's size.
    if (status >= 0)
        status = AVIStreamReadFormat(stream, 0, nullptr, &size);
    if (status >= 0) {
        // The buffer starts zeroed, so a 16-byte record leaves cbSize as 0.
        FormatRecord read(static_cast<size_t>(std::max<LONG>(size, static_cast<LONG>(sizeof(WAVEFORMATEX)))));
        LONG capacity = static_cast<LONG>(read.Size());
        status = AVIStreamReadFormat(stream, 0, read.Bytes(), &capacity);
        if (status >= 0)
            format = std::move(read);
    }
    if (status < 0)
        Close();
    return status;
}

void AviAudioStream::Close()
{
    // The stream goes before the file it came from.
    if (stream)
        AVIStreamRelease(stream);
    stream = nullptr;
    if (file)
        AVIFileRelease(file);
    file = nullptr;
    format = FormatRecord();
}

} // namespace sonomill
