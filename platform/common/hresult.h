// HRESULT, the result of the user-mode interfaces: negative is failure. Win32 errors and
// NTSTATUS values are carried in it as the platform's macros fold them.
#pragma once

#include "platform/kernel/types.h"

using HRESULT = LONG;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

constexpr bool SUCCEEDED(HRESULT result) {
    return result >= 0;
}
constexpr bool FAILED(HRESULT result) {
    return result < 0;
}

// A Win32 error code (FACILITY_WIN32); ERROR_SUCCESS stays S_OK.
constexpr HRESULT HRESULT_FROM_WIN32(LONG error) {
    return error <= 0 ? error
                      : static_cast<HRESULT>((static_cast<ULONG>(error) & 0x0000FFFF) | 0x80070000);
}
// An NTSTATUS, marked as one (FACILITY_NT_BIT).
constexpr HRESULT HRESULT_FROM_NT(NTSTATUS status) {
    return static_cast<HRESULT>(static_cast<ULONG>(status) | 0x10000000);
}
