/*
 * Guards the system root and its registry around orcactl commands. CheckSystemRoot runs before a
 * command and decides whether the folder holds a root or may become one, making no file inside it.
 * NoteNewSystemRoot finishes a new root afterwards. CheckStoreBefore checks the store's health and
 * another program's write lock, tolerating a read-only or full store only for a camera start.
 * WatchDriverWrites, CheckButtonCounter and ExplainFailedSave all use the record of failed writes
 * that registry::TakeWriteFailure hands out. WatchDriverWrites must therefore run before the
 * driver writes that the other two inspect.
 */
#include "tools/orcactl/store_checks.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "driver/camera/camera_context.h"
#include "driver/sensor/config_store.h"
#include "platform/common/system_root.h"
#include "platform/kernel/rtl.h"
#include "platform/pnp/pnp.h"
#include "platform/registry/dump.h"
#include "platform/registry/store_state.h"
#include "platform/registry/winreg.h"
#include "tools/devhost/camera_side.h"
#include "tools/host/camera_host.h"
#include "tools/orcactl/output.h"

namespace orcactl {
namespace {

namespace fs = std::filesystem;

// The store's file name in the root, and the key and value of the button counter the driver keeps
// under HKLM.
constexpr const char* kStoreName = "registry.db";
constexpr const char* kCounterKey = "SOFTWARE\\Lensworks";
constexpr const char* kCounterValue = "orca2270";

// What a system root holds besides its registry: the folder that plays the Windows directory
// (the override files may be put there before the first installation), the device host's folder
// (a host that failed to start leaves its log) and the files SQLite keeps beside the registry.
bool BelongsToARoot(const fs::directory_entry& entry) {
    // Names are compared exactly, so "Windows" or any other case is a foreign file.
    const std::string name = entry.path().filename().string();
    return name == "windows" || name == "run" || name == "registry.db-wal" ||
           name == "registry.db-shm" || name == "registry.db-journal";
}

// Empty, or holding nothing a system root would not hold.
bool MayBecomeARoot(const fs::path& folder, std::error_code& error) {
    // The loop stops at the first iteration error. It reaches the caller through `error`, so a
    // failure to read the folder is told apart from a foreign file.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!BelongsToARoot(*entry)) {
            return false;
        }
    }
    return !error;
}

// Gives nothing when the key or value is missing, not a REG_DWORD, or not 4 bytes; the key is
// closed before the result is checked.
std::optional<DWORD> ReadDword(const std::string& keyPath, const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKey(HKEY_LOCAL_MACHINE, keyPath.c_str(), &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = 0;
    const LONG read =
        RegQueryValueEx(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

int CheckSystemRoot(bool* newRoot) {
    const fs::path root = platform::SystemRootPath();
    const fs::path store = root / kStoreName;
    std::error_code error;
    const bool folderExists = fs::exists(root, error);
    if (folderExists && !fs::is_directory(root, error)) {
        return Fail("cannot use '" + root.string() + "' as the system root: not a folder");
    }
    *newRoot = !fs::exists(store, error);
    // A folder that exists without a registry may become a root only when MayBecomeARoot finds
    // nothing but root files in it; a missing folder always may.
    if (*newRoot && folderExists && !MayBecomeARoot(root, error)) {
        if (error) {
            return Fail("cannot use '" + root.string() +
                        "' as the system root: " + error.message());
        }
        return Fail("'" + root.string() +
                    "' is not a system root: it holds other files and no registry.db; a new "
                    "system root is made only in an empty or new folder");
    }
    // Does nothing for an existing folder; the is_directory check catches a path that is still no
    // folder.
    fs::create_directories(root, error);
    if (error || !fs::is_directory(root)) {
        return Fail("cannot use '" + root.string() + "' as the system root: " +
                    (error ? error.message() : std::string("not a folder")));
    }
    // A new root returns before windows/ is made, so a command that never makes the registry
    // leaves no folder behind; NoteNewSystemRoot adds windows/ later.
    if (*newRoot) {
        return 0;
    }
    // The folder that plays the Windows directory belongs to a system root; a read-only root
    // without one is still good for reading the registry.
    fs::create_directories(root / "windows", error);
    // A registry file that exists with 0 bytes is taken as new, so the loss of its configuration
    // and counter is told on stderr.
    if (fs::is_regular_file(store, error) && fs::file_size(store, error) == 0 && !error) {
        std::cerr << "orcactl: the registry '" << registry::Printable(store.string())
                  << "' is empty (0 bytes) and is taken as a new one: the configuration and the "
                     "button counter it once held are gone\n";
    }
    return 0;
}

void NoteNewSystemRoot() {
    const fs::path root = platform::SystemRootPath();
    std::error_code error;
    // No registry means the command never created the root, so nothing is made or said.
    if (!fs::exists(root / kStoreName, error)) {
        return;  // the command ended before it needed the registry
    }
    fs::create_directories(root / "windows", error);
    std::cerr << "orcactl: made a new system root in '" << registry::Printable(root.string())
              << "'\n";
}

int CheckStoreBefore(StoreUse use) {
    // A damaged or unreadable store is refused before any wait for a writer.
    if (const LONG store = registry::CheckStore(); store != ERROR_SUCCESS) {
        return Fail("cannot use the registry: " + ErrorText(store));
    }
    const std::string store = (platform::SystemRootPath() / kStoreName).string();
    // The callback prints the wait notice and flushes it, so the user sees why the command pauses
    // for up to kStoreWait.
    const LONG writable = registry::CheckStoreWritable(kStoreWait, [&store] {
        std::cerr << "orcactl: waiting for another program's write to the registry '"
                  << registry::Printable(store) << "' to end (at most " << kStoreWait.count()
                  << " s)\n"
                  << std::flush;
    });
    if (writable == ERROR_SUCCESS) {
        return 0;
    }
    // Only a camera start accepts a write-protected or full store; a lock that outlasted the wait
    // and any other error fail for every use.
    if (use == StoreUse::kCameraStart &&
        (writable == ERROR_WRITE_PROTECT || writable == ERROR_DISK_FULL)) {
        return 0;  // the camera starts on a store that can only be read
    }
    return Fail(std::string(use == StoreUse::kWrite ? "cannot write the registry: "
                                                    : "cannot use the registry: ") +
                ErrorText(writable));
}

void WatchDriverWrites() {
    registry::TakeWriteFailure();
}

int CheckButtonCounter(devhost::CameraSide& camera, int code) {
    // Only a driver in this process reports its failed writes here; a device host's driver is
    // checked by what the store holds.
    const LONG failure = registry::TakeWriteFailure();
    devhost::CameraFacts facts;
    if (code != 0 || !NT_SUCCESS(camera.Facts(&facts))) {
        return code;
    }
    const ULONG counted = facts.notificationCounter;
    const std::optional<DWORD> stored = ReadDword(kCounterKey, kCounterValue);
    // The counter passes only with no recorded failure and a stored value equal to the driver's
    // count.
    if (failure == ERROR_SUCCESS && stored && *stored == counted) {
        return code;
    }
    // The reason is chosen in order: a recorded write error first, then the value found in the
    // store, then its absence. Example: 2 counted and 1 stored gives "(2 presses counted): the
    // registry holds 1".
    const std::string why = failure != ERROR_SUCCESS ? ErrorText(failure)
                            : stored ? "the registry holds " + std::to_string(*stored)
                                     : "the value is missing";
    return Fail("the driver could not write the button counter 'HKLM\\" + std::string(kCounterKey) +
                "\\" + kCounterValue + "' (" + std::to_string(counted) +
                (counted == 1 ? " press" : " presses") + " counted): " + why);
}

int ExplainFailedSave(host::CameraHost& host, int code) {
    // Taken first, like in CheckButtonCounter, so a later check does not see this save's failure.
    const LONG failure = registry::TakeWriteFailure();
    CameraContext* context = host.Context();
    // Nothing is added unless the save failed, the store recorded a failure, and the host still
    // has its context and physical device.
    if (code == 0 || failure == ERROR_SUCCESS || context == nullptr ||
        host.PhysicalDevice() == nullptr) {
        return code;
    }
    const std::string key = std::string(pnp::kClassRoot) + "\\" +
                            host.PhysicalDevice()->DeviceNode->driverKeyName + "\\CustomConfig";
    std::string value = "the values";
    // Settings are checked in index order; the first whose stored value is missing or differs from
    // the context's value is named. When all match, the message falls back to "the values".
    for (ULONG index = 0; index < kUserSettingCount; ++index) {
        const std::string name = kernel::ToUtf8(kUserSettingNames[index]);
        const std::optional<DWORD> stored = ReadDword(key, name);
        if (!stored || *stored != UserSettingValue(context, index)) {
            value = "the value '" + name + "'";
            break;
        }
    }
    // Fail's exit code is dropped: the caller's `code` is returned unchanged.
    Fail("the settings were not saved: " + value + " of 'HKLM\\" + key +
         "' could not be written: " + ErrorText(failure));
    return code;
}

}  // namespace orcactl
