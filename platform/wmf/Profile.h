// A profile: a name and the streams a writer writes. Internal.
#pragma once

#include <string>
#include <vector>

#include "wmf/StreamConfig.h"

namespace wmf {

class Profile final : public ComObject<IWMProfile> {
public:
    explicit Profile(WMT_VERSION version);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT GetVersion(WMT_VERSION* version) override;
    HRESULT GetName(WCHAR* name, DWORD* count) override;
    HRESULT SetName(const WCHAR* name) override;
    HRESULT GetStreamCount(DWORD* count) override;
    HRESULT GetStream(DWORD index, IWMStreamConfig** config) override;
    HRESULT CreateNewStream(REFGUID streamType, IWMStreamConfig** config) override;
    HRESULT AddStream(IWMStreamConfig* config) override;

private:
    WMT_VERSION version;
    std::u16string name;
    std::vector<StreamDescription> streams;
};

// Reads every stream of a profile, ours or another's, through its interface.
HRESULT ReadProfile(IWMProfile* profile, std::vector<StreamDescription>& streams);

} // namespace wmf
