// The in-process server modules this process loaded, found through the registry and kept loaded
// until they say they can go.
#pragma once

#include "platform/com/unknown.h"

namespace com {

// Loads the server that HKEY_CLASSES_ROOT "CLSID\{clsid}\InprocServer32" names (once per
// process) and asks its DllGetClassObject for the class object.
HRESULT GetServerClassObject(REFCLSID clsid, REFIID iid, void** object);
// Unloads the modules whose DllCanUnloadNow answers S_OK.
void FreeUnusedServers();

}  // namespace com
