// Source types, by the last three letters of the source path.
#pragma once

namespace sonomill {

enum SourceType : int {
    kSourceUnknown = 0,
    kSourceWav = 1,
    kSourceMp3 = 2,
    kSourceWma = 3,
    kSourceOgg = 4,
};

// Output kinds: ConvertJob.outputFormat.wFormatTag.
enum OutputKind : unsigned {
    kOutputWma = 0,
    kOutputWav = 1,
    kOutputMp3 = 80,
    kOutputOgg = 26447,
};

} // namespace sonomill
