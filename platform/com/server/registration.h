// Registration of an in-process server's classes under HKEY_CLASSES_ROOT "CLSID\{clsid}": the
// class name, the module that serves it and its threading model.
#pragma once

#include <string>

#include "platform/com/unknown.h"
#include "platform/registry/winreg.h"

namespace server {

// The full path of the module this code is linked into.
std::string ModulePath();
// Sets a REG_SZ value (nullptr or "" names the default value).
LONG SetStringValue(HKEY key, const char* name, const char* value);

}  // namespace server

// Creates "CLSID\{clsid}" with `description` as its default value and, below it, `serverType`
// with `fileName` as its default value and "ThreadingModel" = `threadingModel`.
HRESULT AMovieSetupRegisterServer(REFCLSID clsid, const char* description, const char* fileName,
                                  const char* threadingModel = "Both",
                                  const char* serverType = "InprocServer32");
// Deletes "CLSID\{clsid}" with all its subkeys.
HRESULT AMovieSetupUnregisterServer(REFCLSID clsid);
