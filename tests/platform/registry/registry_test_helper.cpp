// The second process of the registry tests. Usage:
//   registry_test_helper write-loop ROOT       writes keys and values until killed; prints
//                                              "ready" once some are written
//   registry_test_helper wait ROOT KEY SUBTREE TIMEOUT_MS
//                                              arms a watch on HKLM\KEY, prints "armed", exits 0
//                                              on a change, 1 on time-out, 2 on an error
//   registry_test_helper set ROOT KEY NAME NUMBER
//                                              creates HKLM\KEY and sets a REG_DWORD value
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/common/system_root.h"
#include "platform/registry/winreg.h"

namespace {

// Bytes of each blob the writer stores; every byte of one blob equals its iteration number.
constexpr DWORD kBlobSize = 8192;
constexpr int kReadyAfter = 20;

int WriteLoop() {
    std::vector<BYTE> blob(kBlobSize);
    for (unsigned iteration = 1;; ++iteration) {
        std::fill(blob.begin(), blob.end(), static_cast<BYTE>(iteration));
        std::string name = "SOFTWARE\\KillTest\\Key" + std::to_string(iteration);
        HKEY key = nullptr;
        if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &key, nullptr) != ERROR_SUCCESS) {
            return 3;
        }
        LONG error = RegSetValueEx(key, "Blob", 0, REG_BINARY, blob.data(), kBlobSize);
        RegCloseKey(key);
        HKEY shared = nullptr;
        if (error == ERROR_SUCCESS) {
            error =
                RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\KillTest", 0, KEY_SET_VALUE, &shared);
        }
        if (error == ERROR_SUCCESS) {
            error = RegSetValueEx(shared, "Last", 0, REG_BINARY, blob.data(), kBlobSize);
            RegCloseKey(shared);
        }
        if (error != ERROR_SUCCESS) {
            return 3;
        }
        if (iteration == kReadyAfter) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
}

int Wait(const char* keyPath, bool subtree, long timeoutMs) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_NOTIFY, &key) != ERROR_SUCCESS) {
        return 2;
    }
    int result = 2;
    {
        registry::ChangeWatch watch(key, subtree);
        if (watch.Status() == ERROR_SUCCESS) {
            std::printf("armed\n");
            std::fflush(stdout);
            result = watch.Wait(std::chrono::milliseconds(timeoutMs))
                         ? 0
                         : (watch.Status() == ERROR_SUCCESS ? 1 : 2);
        }
    }
    RegCloseKey(key);
    return result;
}

int Set(const char* keyPath, const char* name, DWORD number) {
    HKEY key = nullptr;
    LONG error = RegCreateKey(HKEY_LOCAL_MACHINE, keyPath, &key);
    if (error == ERROR_SUCCESS) {
        error = RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                              sizeof(number));
        RegCloseKey(key);
    }
    return error == ERROR_SUCCESS ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 64;
    }
    const std::string mode = argv[1];
    platform::SetSystemRoot(argv[2]);
    if (mode == "write-loop") {
        return WriteLoop();
    }
    if (mode == "wait" && argc == 6) {
        return Wait(argv[3], std::string(argv[4]) == "1", std::strtol(argv[5], nullptr, 10));
    }
    if (mode == "set" && argc == 6) {
        return Set(argv[3], argv[4], static_cast<DWORD>(std::strtoul(argv[5], nullptr, 10)));
    }
    return 64;
}
