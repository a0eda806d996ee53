// The kinds of source the library reads, in one table: how a kind is named
// (its file extensions), how its content starts, how it is probed, which
// stage reads it and which format tag GetSourceInfo reports for it.
//
// A source's kind comes from its content; the extension breaks ties: when
// the first bytes match no kind clearly, the kind of the extension is
// probed and taken if its probe finds audio. Adding a kind is one row here
// plus its probe and stage.
//
// Threads: Identify runs on the calling thread, with COM and AVIFileInit in
// force (the probes need them); the table is constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/SourceFacts.h"
#include "api/SourceType.h"
#include "core/DualString.h"
#include "core/Stage.h"

namespace sonomill {

struct SourceKind {
    SourceType type;
    // Lower case, with the dot; the unused places are null.
    const char16_t* extensions[3];
    // True when the first `length` bytes of a file are clearly of this kind.
    bool (*sniff)(const uint8_t* bytes, size_t length);
    // `file` is the source opened for reading, at an unspecified position.
    SourceFacts (*probe)(const DualString& path, HANDLE file, bool isNt);
    std::unique_ptr<Stage> (*makeStage)();
    // What GetSourceInfo reports as formatTag unless the probe knows better
    // (SourceFacts::reportedTag); 0: the probe's own record's.
    WORD reportedTag;
    const char* name;
};

class SourceKinds {
public:
    // What a file that is of no kind fails with.
    static constexpr const char* kNoKind = "not a WAV, MP3, WMA or Ogg Vorbis file";

    struct Identified {
        const SourceKind* kind = nullptr; // null: of no kind; the extension's when refused
        SourceFacts facts;                // the kind's probe, when it ran
        std::optional<std::string> refusal; // why the source is not read at all
    };
    // Opens the source once for its first bytes (and, for an MP3, its
    // probe), decides its kind and probes it. A source that cannot be
    // opened takes the kind of its extension, so that its reader says why.
    static Identified Identify(const DualString& path);

    // The rows of the table.
    static const SourceKind* begin();
    static const SourceKind* end();

    static const SourceKind* ForType(SourceType type);
    // The kind whose extension the path ends in (case-insensitively), or null.
    static const SourceKind* ForExtension(const DualString& path);
    // The kind whose signature the bytes carry, the extension's kind
    // breaking a tie among several; null when none matches clearly.
    static const SourceKind* ForContent(const uint8_t* bytes, size_t length, const SourceKind* byExtension);
};

} // namespace sonomill
