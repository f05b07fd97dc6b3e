// What keeps a server module loaded: its live objects and the locks its clients hold through
// IClassFactory::LockServer. Both change on any thread.
#pragma once

#include "platform/com/unknown.h"

namespace server {

void ObjectCreated();
void ObjectDestroyed();
LONG ObjectsActive();
void LockModule(bool lock);
LONG ServerLocks();

// The answer of DllCanUnloadNow: S_FALSE while an object or a lock is alive, S_OK after.
HRESULT CanUnloadNow();

}  // namespace server
