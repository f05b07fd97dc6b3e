// Monikers: names of objects that bind to them later (a capture device in the device
// enumerator's category, a graph in the running object table), the bind context they use, and
// the enumerator that hands them out.
#pragma once

#include <string>
#include <vector>

#include "platform/com/unknown.h"

// {0000000E-0000-0000-C000-000000000046}
inline constexpr IID IID_IBindCtx{0x0000000E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {0000000F-0000-0000-C000-000000000046}
inline constexpr IID IID_IMoniker{0x0000000F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00000102-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumMoniker{0x00000102, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The state of one binding operation; the platform keeps none, but the calls carry it.
struct IBindCtx : IUnknown {};

HRESULT CreateBindCtx(DWORD reserved, IBindCtx** context);

struct IMoniker : IUnknown {
    // Creates or finds the object named and returns its interface `iid`.
    virtual HRESULT BindToObject(IBindCtx* context, IMoniker* left, REFIID iid, void** object) = 0;
    // Returns the named object's storage, such as its IPropertyBag.
    virtual HRESULT BindToStorage(IBindCtx* context, IMoniker* left, REFIID iid, void** object) = 0;
    // The name as text, allocated with CoTaskMemAlloc.
    virtual HRESULT GetDisplayName(IBindCtx* context, IMoniker* left, WCHAR** name) = 0;
};

struct IEnumMoniker : IUnknown {
    // Hands out up to `count` monikers with a reference each; S_FALSE when fewer were left.
    virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMoniker** copy) = 0;
};

// An item moniker: its display name is `delimiter` followed by `item` ("!" + a graph's name).
HRESULT CreateItemMoniker(const WCHAR* delimiter, const WCHAR* item, IMoniker** moniker);

namespace com {

// An enumerator over the monikers given (each holds a reference while the enumerator lives).
IEnumMoniker* CreateMonikerEnumerator(std::vector<IMoniker*> monikers);

}  // namespace com
