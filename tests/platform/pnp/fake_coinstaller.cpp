// Co-installers for the installation tests. Each records its calls as values of the device's
// driver key: "Pre" and "Post" count the passes, "LastResult" is the InstallResult it was given.
#include <string>

#include "platform/pnp/setupapi.h"
#include "platform/registry/winreg.h"

namespace {

// Finds the device's driver key through its SPDRP_DRIVER property and either increments the named
// DWORD there or, when value is nonzero, overwrites it with value.
void Count(HDEVINFO set, SP_DEVINFO_DATA* device, const char* name, DWORD value = 0) {
    char driver[260] = {};
    // One byte is held back from the size given so the buffer always keeps a terminating zero.
    if (!SetupDiGetDeviceRegistryProperty(set, device, SPDRP_DRIVER, nullptr,
                                          reinterpret_cast<BYTE*>(driver), sizeof(driver) - 1,
                                          nullptr)) {
        // A device with no driver key name, meaning it was never installed, records nothing.
        return;
    }
    HKEY key = nullptr;
    const std::string path = std::string("SYSTEM\\CurrentControlSet\\Control\\Class\\") + driver;
    if (RegOpenKey(HKEY_LOCAL_MACHINE, path.c_str(), &key) != ERROR_SUCCESS) {
        return;
    }
    DWORD count = 0;
    DWORD size = sizeof(count);
    // When the value does not exist yet the query fails and count stays 0, so the first call
    // writes 1.
    RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &size);
    // Example: stored 1 and value 0 gives 2; value 1000 writes 1000. A value of 0 cannot be
    // written this way, which is why LastResult is offset by 1000.
    count = value != 0 ? value : count + 1;
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&count), sizeof(count));
    RegCloseKey(key);
}

}  // namespace

// Reacts to DIF_INSTALLDEVICE alone: the first pass counts "Pre" and asks for a post-processing
// pass, and that pass counts "Post" and records the result the installation ended with.
extern "C" DWORD CountingCoInstaller(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* device,
                                     COINSTALLER_CONTEXT_DATA* context) {
    if (function != DIF_INSTALLDEVICE) {
        return NO_ERROR;
    }
    if (context->PostProcessing) {
        Count(set, device, "Post");
        // Offset by 1000 so that a successful result of 0 is stored as 1000 and still
        // distinguishable from an absent value.
        Count(set, device, "LastResult", context->InstallResult + 1000);
        return NO_ERROR;
    }
    Count(set, device, "Pre");
    return ERROR_DI_POSTPROCESSING_REQUIRED;
}

// Refuses the first DIF_INSTALLDEVICE pass after counting "Failed", which makes the installation
// fail; every other call succeeds.
extern "C" DWORD FailingCoInstaller(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* device,
                                    COINSTALLER_CONTEXT_DATA* context) {
    if (function == DIF_INSTALLDEVICE && !context->PostProcessing) {
        Count(set, device, "Failed");
        return ERROR_ACCESS_DENIED;
    }
    return NO_ERROR;
}
