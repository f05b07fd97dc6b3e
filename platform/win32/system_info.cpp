/*
 * Reports the Windows directory and a process-wide system version kept under a mutex. GetVersionEx
 * and GetVersion copy the version under the lock and format it outside it. SetSystemVersion
 * replaces the version, and ResetSystemVersion restores 5.1 build 2600 on NT. HostPath turns a
 * path's backslashes into slashes.
 */
#include "platform/win32/system_info.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "platform/common/system_root.h"
#include "platform/win32/last_error.h"

namespace {

constexpr win32::SystemVersion kDefaultVersion{5, 1, 2600, VER_PLATFORM_WIN32_NT};

std::mutex versionMutex;
win32::SystemVersion currentVersion = kDefaultVersion;

}  // namespace

UINT GetWindowsDirectory(char* buffer, UINT size) {
    std::string path;
    try {
        path = platform::WindowsDirectory().string();
    } catch (const std::exception&) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    const auto length = static_cast<UINT>(path.size());
    // The size must exceed the length to leave room for the zero: for a 10-character path, size 10
    // gets 11 back and nothing is copied; a null buffer just asks for the size.
    if (buffer == nullptr || size <= length) {
        return length + 1;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return length;
}

BOOL GetVersionEx(OSVERSIONINFO* versionInformation) {
    // Only the ANSI record's size is accepted; any other size fails.
    if (versionInformation == nullptr ||
        versionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    win32::SystemVersion version{};
    {
        std::lock_guard lock(versionMutex);
        version = currentVersion;
    }
    versionInformation->dwMajorVersion = version.major;
    versionInformation->dwMinorVersion = version.minor;
    versionInformation->dwBuildNumber = version.build;
    versionInformation->dwPlatformId = version.platformId;
    // The field is cleared first, so platforms other than NT report an empty service-pack string.
    std::memset(versionInformation->szCSDVersion, 0, sizeof(versionInformation->szCSDVersion));
    if (version.platformId == VER_PLATFORM_WIN32_NT) {
        std::strcpy(versionInformation->szCSDVersion, "Service Pack 2");
    }
    return TRUE;
}

DWORD GetVersion() {
    win32::SystemVersion version{};
    {
        std::lock_guard lock(versionMutex);
        version = currentVersion;
    }
    // Example: 5.1 build 2600 on NT. The build 2600 is 0xA28 and goes into bits 16 to 30, the
    // minor 1 into byte 1 and the major 5 into byte 0, giving 0x0A280105.
    DWORD packed = (version.minor & 0xFF) << 8 | (version.major & 0xFF);
    if (version.platformId == VER_PLATFORM_WIN32_NT) {
        packed |= (version.build & 0x7FFF) << 16;
    } else {
        // On this branch the build is not packed, so bits 16 to 30 stay zero.
        packed |= 0x80000000u;  // the Windows 9x family and Win32s
    }
    return packed;
}

namespace win32 {

void SetSystemVersion(const SystemVersion& version) {
    std::lock_guard lock(versionMutex);
    currentVersion = version;
}

void ResetSystemVersion() {
    SetSystemVersion(kDefaultVersion);
}

std::string HostPath(const char* path) {
    // A null path gives an empty string.
    std::string host = path != nullptr ? path : "";
    for (char& c : host) {
        if (c == '\\') {
            c = '/';
        }
    }
    return host;
}

}  // namespace win32
