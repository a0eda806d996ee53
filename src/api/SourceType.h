// Source types: the codes of the source kinds (SourceKinds.h), as
// GetSourceInfo reports them.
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
