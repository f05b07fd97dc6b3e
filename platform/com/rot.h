// The running object table: objects a process offers by name (a filter graph under an item
// moniker, so that a graph viewer can find it). Each registration is also a file under
// "<root>/run/rot/" so that every process of the same system root sees what runs; the objects
// themselves can be bound only inside the process that registered them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/com/moniker.h"
#include "platform/com/unknown.h"

// {00000010-0000-0000-C000-000000000046}
inline constexpr IID IID_IRunningObjectTable{
    0x00000010, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;
constexpr DWORD ROTFLAGS_ALLOWANYCLIENT = 0x2;

// The same name is registered already; the new registration is made all the same.
constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = static_cast<HRESULT>(0x000401E7);

struct IRunningObjectTable : IUnknown {
    // Registers `object` (the table keeps a reference until Revoke) under `moniker`'s name.
    virtual HRESULT Register(DWORD flags, IUnknown* object, IMoniker* moniker, DWORD* cookie) = 0;
    // E_INVALIDARG for a cookie that is not registered.
    virtual HRESULT Revoke(DWORD cookie) = 0;
    // S_OK when an object of any process runs under the name, S_FALSE otherwise.
    virtual HRESULT IsRunning(IMoniker* moniker) = 0;
    // The object this process registered under the name; MK_E_UNAVAILABLE otherwise.
    virtual HRESULT GetObject(IMoniker* moniker, IUnknown** object) = 0;
    // Monikers of every registration of every process of the root.
    virtual HRESULT EnumRunning(IEnumMoniker** monikers) = 0;
};

HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table);

namespace com {

struct RunningObject {
    std::string displayName;
    pid_t pid;
};

// Every registration of a living process of the root, oldest first; what dead processes left is
// removed on the way.
std::vector<RunningObject> ListRunningObjects();

// The object this process registered under `displayName`, with a reference, or nullptr.
IUnknown* FindRunningObject(const std::u16string& displayName);

}  // namespace com
