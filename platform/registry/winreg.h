// The Win32 view of the registry: HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT (which is
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes), with the 8-bit (ANSI) calls. Names and string data are
// UTF-8 here and UTF-16 in the store, converted as the ANSI calls convert them.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/kernel/types.h"
#include "platform/registry/key_flags.h"
#include "platform/registry/value_types.h"
#include "platform/registry/winerror.h"

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = ACCESS_MASK;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

// The predefined keys; they are always open and closing them does nothing.
inline const HKEY HKEY_CLASSES_ROOT =
    reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000000)));
inline const HKEY HKEY_LOCAL_MACHINE =
    reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000002)));

// Filters of RegNotifyChangeKeyValue.
constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x00000001;        // a subkey is added or deleted
constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x00000002;  // never reported: keys have none
constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x00000004;    // a value is set or deleted
constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x00000008;    // never reported: keys have none

// Open and create. The calls without a desired access open with all access. Creating makes the
// missing keys of the whole path; `disposition` (may be nullptr) tells whether the last was new.
LONG RegOpenKey(HKEY hKey, const char* subKey, HKEY* result);
LONG RegOpenKeyEx(HKEY hKey, const char* subKey, DWORD options, REGSAM samDesired, HKEY* result);
LONG RegCreateKey(HKEY hKey, const char* subKey, HKEY* result);
LONG RegCreateKeyEx(HKEY hKey, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                    REGSAM samDesired, const void* securityAttributes, HKEY* result,
                    DWORD* disposition);
LONG RegCloseKey(HKEY hKey);
// Deletes a subkey (an empty `subKey`: the key itself) that has no subkeys of its own; one that
// has is refused with ERROR_ACCESS_DENIED.
LONG RegDeleteKey(HKEY hKey, const char* subKey);

// Values. A null or empty name is the key's default value. `data` null with `cbData` asks for the
// size; a buffer too small gets ERROR_MORE_DATA with `*cbData` set to the size needed.
LONG RegSetValueEx(HKEY hKey, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD cbData);
LONG RegQueryValueEx(HKEY hKey, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                     DWORD* cbData);
LONG RegDeleteValue(HKEY hKey, const char* valueName);

// Enumeration: subkeys in name order (without regard to case), values in the order they were
// first set. `*cchName` counts characters with the terminating zero on entry and without it on
// return. Past the last entry: ERROR_NO_MORE_ITEMS.
LONG RegEnumKeyEx(HKEY hKey, DWORD index, char* name, DWORD* cchName, DWORD* reserved,
                  char* keyClass, DWORD* cchClass, FILETIME* lastWriteTime);
LONG RegEnumValue(HKEY hKey, DWORD index, char* valueName, DWORD* cchValueName, DWORD* reserved,
                  DWORD* type, BYTE* data, DWORD* cbData);

// Blocks until a change that matches `notifyFilter` is made, by any process, to the key (or to
// any key below it when `watchSubtree`) after the call. Asynchronous notification through an
// event is not available yet: asynchronous = TRUE answers ERROR_INVALID_PARAMETER.
LONG RegNotifyChangeKeyValue(HKEY hKey, BOOL watchSubtree, DWORD notifyFilter, void* hEvent,
                             BOOL asynchronous);

namespace registry {

constexpr DWORD kAnyChange = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

// A change notification that is armed when it is constructed: every matching change made after
// that, by any process, is seen by the next Wait. The key handle must stay open while waiting.
class ChangeWatch {
  public:
    ChangeWatch(HKEY key, bool watchSubtree, DWORD notifyFilter = kAnyChange);
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // ERROR_SUCCESS while armed; else why not, or why it stopped (the handle is invalid, the key
    // was deleted, the store failed).
    LONG Status() const { return status_; }
    // True when a change arrived (the key being deleted counts), false on time-out or when the
    // watch is not armed. A change seen by one Wait is not reported again.
    bool Wait(std::chrono::milliseconds timeout);

  private:
    struct State;
    std::unique_ptr<State> state_;
    LONG status_;
};

// Arms a watch on `key` and waits for one change.
bool WaitForChange(HKEY key, bool watchSubtree, std::chrono::milliseconds timeout,
                   DWORD notifyFilter = kAnyChange);

// Number of keys opened through this view and not yet closed (tests check that none is left).
std::size_t OpenKeyCount();

}  // namespace registry
