// What orca2270.ax exports, with C linkage: the entry points every in-process server has.
#pragma once

#include "platform/com/unknown.h"

#define ORCA_EXPORT extern "C" __attribute__((visibility("default")))

ORCA_EXPORT HRESULT DllRegisterServer();
ORCA_EXPORT HRESULT DllUnregisterServer();
ORCA_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
ORCA_EXPORT HRESULT DllCanUnloadNow();
