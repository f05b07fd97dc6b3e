// Writing one device's "DefaultConfig\<sensor>" subkeys from the working table.
#pragma once

#include "coinstaller/working_table.h"
#include "platform/pnp/setupapi.h"
#include "platform/registry/winreg.h"

namespace coinstaller {

// Opens the device's driver key below the class root of this system; ERROR_SUCCESS or the error.
DWORD OpenDriverKey(HDEVINFO deviceInfoSet, SP_DEVINFO_DATA* deviceInfoData, HKEY* classRoot,
                    HKEY* driverKey);

// Writes all fourteen sensors' subkeys; NO_ERROR or the first failure's Win32 error.
DWORD WriteDeviceSubkeys(const WorkingTable& table, HDEVINFO deviceInfoSet,
                         SP_DEVINFO_DATA* deviceInfoData);

}  // namespace coinstaller
