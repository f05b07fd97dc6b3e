// The registry's own RegSetValueEx, for a test program that puts a RegSetValueEx of its own in
// front of it (to refuse a chosen write) and passes the other writes on.
#pragma once

#include "platform/registry/winreg.h"

namespace testing_support {

using SetValueFunction = LONG (*)(HKEY, const char*, DWORD, DWORD, const BYTE*, DWORD);

// The next definition of RegSetValueEx after the program's own; nullptr when there is none.
SetValueFunction RegistrySetValue();

}  // namespace testing_support
