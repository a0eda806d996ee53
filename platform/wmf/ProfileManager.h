// Creates empty profiles. Internal; WMCreateProfileManager gives one.
#pragma once

#include "wmf/ComObject.h"

namespace wmf {

class ProfileManager final : public ComObject<IWMProfileManager> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) override;
};

} // namespace wmf
