// The platform's own COM classes (the filter graph, the capture graph builder, the device
// enumerator, the sample grabber, the renderers): they live in the platform's libraries, not in
// a server the registry names, so activation asks this table before it looks in the registry.
#pragma once

#include "platform/com/unknown.h"

namespace com {

// Creates one object of a class, aggregated by `outer` when it is given, and returns the
// interface `iid` of it.
using CreateFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);

// Adds a class; a second registration of the same class replaces the first.
void RegisterBuiltInClass(const CLSID& clsid, CreateFunction create);
// The creation function of a built-in class, or nullptr.
CreateFunction FindBuiltInClass(const CLSID& clsid);

}  // namespace com
