// Activation: COM's per-thread initialisation and the creation of objects by class: the
// platform's own classes first, then the in-process servers the registry names under
// HKEY_CLASSES_ROOT "CLSID\{clsid}\InprocServer32". A server module stays loaded until
// CoFreeUnusedLibraries finds that it can be unloaded.
#pragma once

#include "platform/com/unknown.h"
#include "platform/registry/winerror.h"  // ERROR_MOD_NOT_FOUND: a server that does not load

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER;

// What an in-process server exports, with C linkage.
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();

// S_OK the first time on a thread, S_FALSE again in the same model, RPC_E_CHANGED_MODE in the
// other (which is not counted). Each success needs its CoUninitialize.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid,
                         void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object);
// Unloads every loaded server whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
