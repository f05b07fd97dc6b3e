// Arrival and first-time installation of a device.
#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/pnp/device_nodes.h"
#include "platform/pnp/pnp.h"
#include "platform/pnp/setupapi_internal.h"
#include "platform/registry/win32_key.h"
#include "platform/registry/winreg.h"
#include "platform/registry/write_batch.h"
#include "platform/win32/rundll.h"

namespace pnp {
namespace {

// "ConfigFlags" of an instance key: the last installation did not finish.
constexpr DWORD CONFIGFLAG_FAILEDINSTALL = 0x00000040;

using registry::Key;
using registry::ReadString;

// Queries the size first, then reads into a zero-filled buffer two bytes larger, so the list ends
// in two NULs even if the stored data lacks them. The buffer is split at each NUL until an empty
// string is reached, so "a\0b\0\0" yields {"a","b"}. Returns false for a missing value or a value
// of another type.
bool ReadMultiString(HKEY key, const char* name, std::vector<std::string>* strings) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ) {
        return false;
    }
    std::vector<char> data(size + 2, '\0');
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    strings->clear();
    for (const char* p = data.data(); *p != '\0'; p += std::strlen(p) + 1) {
        strings->emplace_back(p);
    }
    return true;
}

// The size counts the terminating NUL as part of the REG_SZ data.
LONG WriteString(HKEY key, const char* name, const std::string& text) {
    return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
}

// Each string is followed by a NUL, and one more NUL closes the list; an empty vector writes a
// single NUL byte.
LONG WriteMultiString(HKEY key, const char* name, const std::vector<std::string>& strings) {
    std::string data;
    for (const std::string& text : strings) {
        data += text;
        data += '\0';
    }
    data += '\0';
    return RegSetValueEx(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size()));
}

LONG WriteDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                         sizeof(value));
}

// Case-insensitive comparison of hardware IDs; the cast to unsigned char keeps bytes above 127
// from reaching std::toupper as negative values.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Used for MatchingDeviceId, which is stored in lower case.
std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The first of the device's hardware IDs that the package installs, or empty.
std::string MatchingId(const std::vector<std::string>& hardwareIds,
                       const PackageManifest& manifest) {
    // The device's order of IDs decides, not the manifest's: the first device ID that any manifest
    // entry matches wins, and it is returned in the device's own spelling.
    for (const std::string& id : hardwareIds) {
        for (const std::string& known : manifest.hardwareIds) {
            if (SameText(id, known)) {
                return id;
            }
        }
    }
    return {};
}

// The instance key with the device's hardware IDs (kept when the key has them already: then
// nothing is written, so a device that is known arrives also in a read-only system root).
LONG RecordInstance(const DEVICE_NODE& node, std::vector<std::string>* hardwareIds) {
    {
        Key known;
        if (known.Open(InstanceKeyPath(node.instanceId)) == ERROR_SUCCESS &&
            ReadMultiString(known.get(), "HardwareID", hardwareIds) && !hardwareIds->empty()) {
            return ERROR_SUCCESS;
        }
    }
    Key instance;
    // Reached when the key is missing, has no HardwareID, or has an empty list. The node's single
    // hardware ID then replaces whatever was read.
    LONG error = instance.Create(InstanceKeyPath(node.instanceId));
    if (error == ERROR_SUCCESS) {
        *hardwareIds = {node.hardwareId};
        error = WriteMultiString(instance.get(), "HardwareID", *hardwareIds);
    }
    return error;
}

// The driver key name of an installed device, or empty.
std::string InstalledDriverKey(const std::string& instanceId) {
    Key instance;
    std::string driver;
    if (instance.Open(InstanceKeyPath(instanceId)) != ERROR_SUCCESS ||
        !ReadString(instance.get(), "Driver", &driver) || driver.empty()) {
        return {};
    }
    // A missing or non-DWORD ConfigFlags also counts as not installed, just like a set
    // failed-install bit.
    DWORD flags = 0;
    DWORD size = sizeof(flags);
    DWORD type = 0;
    if (RegQueryValueEx(instance.get(), "ConfigFlags", nullptr, &type,
                        reinterpret_cast<BYTE*>(&flags), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || (flags & CONFIGFLAG_FAILEDINSTALL) != 0) {
        return {};
    }
    Key driverKey;
    // The Driver value must still name an existing class subkey; a dangling name counts as not
    // installed.
    if (driverKey.Open(std::string(kClassRoot) + "\\" + driver) != ERROR_SUCCESS) {
        return {};
    }
    return driver;
}

// The device's driver key: the one it has, or the first free number under its class.
LONG AssignDriverKey(HKEY instance, const PackageManifest& manifest, std::string* name) {
    std::string driver;
    // Reuses the recorded name only while its class subkey still opens; otherwise a new number is
    // chosen and overwrites Driver.
    if (ReadString(instance, "Driver", &driver) && !driver.empty()) {
        Key existing;
        if (existing.Open(std::string(kClassRoot) + "\\" + driver) == ERROR_SUCCESS) {
            *name = driver;
            return ERROR_SUCCESS;
        }
    }
    const std::string classKeyPath = std::string(kClassRoot) + "\\" + manifest.classGuid;
    Key classKey;
    LONG error = classKey.Create(classKeyPath);
    if (error == ERROR_SUCCESS) {
        // The Class value is rewritten each time a new number is assigned.
        error = WriteString(classKey.get(), "Class", manifest.className);
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // Probes 0000 upward and takes the first number whose subkey does not open. With 0000 and 0001
    // taken, the device gets <classGuid>\0002, and that name is written to the instance's Driver
    // value. A gap left by a deleted subkey is reused first.
    for (unsigned number = 0; number <= 9999; ++number) {
        char subkey[8];
        std::snprintf(subkey, sizeof(subkey), "%04u", number);
        HKEY taken = nullptr;
        if (RegOpenKey(classKey.get(), subkey, &taken) == ERROR_SUCCESS) {
            RegCloseKey(taken);
            continue;
        }
        Key driverKey;
        error = driverKey.Create(classKeyPath + "\\" + subkey);
        if (error == ERROR_SUCCESS) {
            *name = manifest.classGuid + "\\" + subkey;
            error = WriteString(instance, "Driver", *name);
        }
        return error;
    }
    // Reached only when all 10000 numbers are taken.
    return ERROR_NOT_ENOUGH_MEMORY;
}

// module is the dlopen handle, released with dlclose; name is the manifest entry as written, used
// in messages.
struct LoadedCoInstaller {
    void* module;
    COINSTALLER_ROUTINE routine;
    std::string name;
};

// Loads every co-installer the package names; on failure none stays loaded.
LONG LoadCoInstallers(const PackageManifest& manifest, std::vector<LoadedCoInstaller>* loaded,
                      std::string* detail) {
    for (const std::string& entry : manifest.coInstallers) {
        // An entry is "module" or "module,routine"; without a comma the routine is
        // CoDeviceInstall.
        const std::size_t comma = entry.find(',');
        const std::string module = entry.substr(0, comma);
        const std::string routine =
            comma == std::string::npos ? "CoDeviceInstall" : entry.substr(comma + 1);
        const std::string path = win32::FindModule(module);
        // An empty path from FindModule counts as not found without calling dlopen, so no dlerror
        // text is appended.
        void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        LONG error = ERROR_SUCCESS;
        void* symbol = nullptr;
        if (handle == nullptr) {
            error = ERROR_MOD_NOT_FOUND;
            const char* message = path.empty() ? nullptr : dlerror();
            *detail = "co-installer '" + module + "' cannot be loaded" +
                      (message != nullptr ? std::string(": ") + message : std::string());
        } else if ((symbol = dlsym(handle, routine.c_str())) == nullptr) {
            error = ERROR_PROC_NOT_FOUND;
            *detail = "co-installer '" + module + "' has no entry '" + routine + "'";
            dlclose(handle);
        }
        if (error != ERROR_SUCCESS) {
            // Closes the modules loaded before the failing entry, so a failed load returns with
            // the vector empty.
            for (const LoadedCoInstaller& other : *loaded) {
                dlclose(other.module);
            }
            loaded->clear();
            return error;
        }
        loaded->push_back(
            LoadedCoInstaller{handle, reinterpret_cast<COINSTALLER_ROUTINE>(symbol), entry});
    }
    return ERROR_SUCCESS;
}

// DIF_INSTALLDEVICE through the co-installers: every one before, those that ask for it after.
// `debugOutput` receives what they sent to the debugger meanwhile.
LONG CallCoInstallers(const PackageManifest& manifest, DWORD devInst, std::string* detail,
                      std::string* debugOutput) {
    // Output sent while the co-installers load and run is copied to debugOutput at the end. An
    // early return on a load failure leaves debugOutput untouched.
    kernel::debug::ScopedCapture capture;
    std::vector<LoadedCoInstaller> loaded;
    LONG error = LoadCoInstallers(manifest, &loaded, detail);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    HDEVINFO set = detail::NewDeviceInfoSet({devInst});
    SP_DEVINFO_DATA data = detail::DeviceInfoData(devInst);
    std::vector<std::size_t> postProcessing;
    // Stops at the first failure: later co-installers are not called, but those that already asked
    // for post-processing still are.
    for (std::size_t i = 0; i < loaded.size() && error == ERROR_SUCCESS; ++i) {
        COINSTALLER_CONTEXT_DATA context{FALSE, ERROR_SUCCESS, nullptr};
        const DWORD result = loaded[i].routine(DIF_INSTALLDEVICE, set, &data, &context);
        if (result == ERROR_DI_POSTPROCESSING_REQUIRED) {
            postProcessing.push_back(i);
        } else if (result != NO_ERROR) {
            error = static_cast<LONG>(result);
            char code[16];
            std::snprintf(code, sizeof(code), "%u", static_cast<unsigned>(result));
            *detail = "co-installer '" + loaded[i].name + "' failed with error " + code;
        }
    }
    // Post-processing runs in reverse order, with the post-processing flag set and the first
    // pass's error passed in. If A and C asked for it, C is called before A. Their return values
    // are ignored.
    for (auto i = postProcessing.rbegin(); i != postProcessing.rend(); ++i) {
        COINSTALLER_CONTEXT_DATA context{TRUE, static_cast<DWORD>(error), nullptr};
        loaded[*i].routine(DIF_INSTALLDEVICE, set, &data, &context);
    }
    // The info set is destroyed before the modules are closed, while their code is still loaded.
    SetupDiDestroyDeviceInfoList(set);
    for (const LoadedCoInstaller& module : loaded) {
        dlclose(module.module);
    }
    *debugOutput = capture.Text();
    return error;
}

InstallResult Failed(LONG error, std::string detail) {
    InstallResult result;
    result.error = error;
    result.detail = std::move(detail);
    return result;
}

InstallResult InstallKeysAndCoInstallers(DEVICE_OBJECT* physicalDevice,
                                         const PackageManifest& manifest) {
    DEVICE_NODE& node = *physicalDevice->DeviceNode;
    // Cleared first so that any failed step leaves the node without a driver key name.
    node.driverKeyName.clear();
    std::vector<std::string> hardwareIds;
    LONG error = RecordInstance(node, &hardwareIds);
    Key instance;
    if (error == ERROR_SUCCESS) {
        error = instance.Open(InstanceKeyPath(node.instanceId));
    }
    if (error != ERROR_SUCCESS) {
        return Failed(error, "cannot write the device's instance key");
    }
    const DWORD devInst = detail::DevInstOf(node.instanceId);
    std::string driver;
    // Marked failed before the other writes and cleared only after the co-installers succeed. A
    // run that stops partway therefore leaves the device looking not installed to
    // InstalledDriverKey.
    error = WriteDword(instance.get(), "ConfigFlags", CONFIGFLAG_FAILEDINSTALL);
    if (error == ERROR_SUCCESS) {
        error = AssignDriverKey(instance.get(), manifest, &driver);
    }
    // Each write runs only while error is still ERROR_SUCCESS, so the first failure skips the rest
    // and is reported once below.
    for (const auto& [name, text] :
         {std::pair{"ClassGUID", manifest.classGuid}, std::pair{"Class", manifest.className},
          std::pair{"Service", manifest.service}, std::pair{"DeviceDesc", manifest.description},
          std::pair{"Mfg", manifest.provider}}) {
        if (error == ERROR_SUCCESS) {
            error = WriteString(instance.get(), name, text);
        }
    }
    Key driverKey;
    if (error == ERROR_SUCCESS) {
        error = driverKey.Open(std::string(kClassRoot) + "\\" + driver);
    }
    // Empty when no device ID matches the manifest; MatchingDeviceId is then written as an empty
    // string.
    const std::string matching = MatchingId(hardwareIds, manifest);
    for (const auto& [name, text] : {std::pair{"DriverDesc", manifest.description},
                                     std::pair{"ProviderName", manifest.provider},
                                     std::pair{"MatchingDeviceId", Lower(matching)}}) {
        if (error == ERROR_SUCCESS) {
            error = WriteString(driverKey.get(), name, text);
        }
    }
    if (error == ERROR_SUCCESS && !manifest.coInstallers.empty()) {
        error = WriteMultiString(driverKey.get(), "CoInstallers32", manifest.coInstallers);
    }
    if (error != ERROR_SUCCESS) {
        return Failed(error, "cannot write the device's registry keys");
    }
    std::string detail;
    std::string debugOutput;
    // Called only after the instance key, driver key and their values are written.
    error = CallCoInstallers(manifest, devInst, &detail, &debugOutput);
    if (error != ERROR_SUCCESS) {
        InstallResult failed = Failed(error, detail);
        failed.coInstallerOutput = std::move(debugOutput);
        return failed;
    }
    // Clearing the failed-install bit is the last write; only after it is the driver key name
    // recorded on the node.
    error = WriteDword(instance.get(), "ConfigFlags", 0);
    if (error != ERROR_SUCCESS) {
        return Failed(error, "cannot write the device's instance key");
    }
    node.driverKeyName = driver;
    InstallResult result;
    result.installed = true;
    result.driverKeyName = driver;
    result.coInstallerOutput = std::move(debugOutput);
    return result;
}

}  // namespace

// An installation writes a few thousand values (the co-installer's defaults): as one database
// transaction it takes a fraction of the time, and a crash in the middle leaves no half-written
// device behind.
InstallResult InstallDevice(DEVICE_OBJECT* physicalDevice, const PackageManifest& manifest) {
    if (physicalDevice == nullptr || physicalDevice->DeviceNode == nullptr) {
        return Failed(ERROR_INVALID_PARAMETER, "not a physical device");
    }
    // Every registry write in the install happens between this point and End, which is called
    // whether the install succeeded or failed.
    registry::WriteBatch batch;
    InstallResult result = InstallKeysAndCoInstallers(physicalDevice, manifest);
    const NTSTATUS ended = batch.End();
    // A failed commit overrides only a successful result; a failed install keeps its own error.
    // STATUS_DISK_FULL becomes ERROR_DISK_FULL, and any other failure becomes
    // ERROR_REGISTRY_IO_FAILED. The node's driver key name set by the install is cleared again.
    if (!NT_SUCCESS(ended) && result.installed) {
        physicalDevice->DeviceNode->driverKeyName.clear();
        return Failed(ended == STATUS_DISK_FULL ? ERROR_DISK_FULL : ERROR_REGISTRY_IO_FAILED,
                      "cannot write the device's registry keys");
    }
    return result;
}

InstallResult DeviceArrived(DEVICE_OBJECT* physicalDevice, const PackageManifest& manifest) {
    if (physicalDevice == nullptr || physicalDevice->DeviceNode == nullptr) {
        return Failed(ERROR_INVALID_PARAMETER, "not a physical device");
    }
    DEVICE_NODE& node = *physicalDevice->DeviceNode;
    node.driverKeyName.clear();
    std::vector<std::string> hardwareIds;
    const LONG error = RecordInstance(node, &hardwareIds);
    if (error != ERROR_SUCCESS) {
        return Failed(error, "cannot write the device's instance key");
    }
    // Marked present before any install is attempted, so a device that has no matching driver
    // still counts as present.
    detail::SetPresent(node.instanceId, true);
    InstallResult result;
    result.driverKeyName = InstalledDriverKey(node.instanceId);
    // A complete earlier installation is reused without writing anything further.
    if (!result.driverKeyName.empty()) {
        node.driverKeyName = result.driverKeyName;
        return result;
    }
    // Installs only when one of the device's hardware IDs is in the manifest; otherwise the
    // default result is returned with an empty driver key name.
    if (!MatchingId(hardwareIds, manifest).empty()) {
        return InstallDevice(physicalDevice, manifest);
    }
    return result;
}

void DeviceRemoved(DEVICE_OBJECT* physicalDevice) {
    if (physicalDevice != nullptr && physicalDevice->DeviceNode != nullptr) {
        // Only lowers the presence count; the device's registry keys and its DevInst remain.
        detail::SetPresent(physicalDevice->DeviceNode->instanceId, false);
    }
}

}  // namespace pnp
