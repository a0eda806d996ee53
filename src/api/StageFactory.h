// Creates the stages the routes put in the converter's slots. A stage that
// is not available gives null, and its routes fail.
#pragma once

#include <memory>

#include "api/SourceType.h"
#include "core/Stage.h"

namespace sonomill {

class StageFactory {
public:
    static std::unique_ptr<Stage> SourceStage(SourceType type);
    static std::unique_ptr<Stage> LastStage(OutputKind kind);
    static std::unique_ptr<Stage> PcmConverter();
};

} // namespace sonomill
