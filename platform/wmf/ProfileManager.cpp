/*
 * Makes empty profiles for a version the caller names, and provides the global function that makes
 * the manager itself.
 */
#include "wmf/ProfileManager.h"

#include <new>

#include "wmf/Profile.h"

namespace wmf {

HRESULT ProfileManager::QueryInterface(REFIID iid, void** object)
{
    return Answer(iid, object, {{IID_IWMProfileManager, this}});
}

HRESULT ProfileManager::CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile)
{
    if (!profile)
        return E_POINTER;
    *profile = nullptr;
    // Only these four versions are taken; another value gives E_INVALIDARG, with *profile already
    // null so that no stale pointer is left.
    switch (version) {
    case WMT_VER_4_0:
    case WMT_VER_7_0:
    case WMT_VER_8_0:
    case WMT_VER_9_0: break;
    default: return E_INVALIDARG;
    }
    *profile = new (std::nothrow) Profile(version);
    return *profile ? S_OK : E_OUTOFMEMORY;
}

} // namespace wmf

HRESULT WMCreateProfileManager(IWMProfileManager** manager)
{
    if (!manager)
        return E_POINTER;
    *manager = new (std::nothrow) wmf::ProfileManager();
    return *manager ? S_OK : E_OUTOFMEMORY;
}
