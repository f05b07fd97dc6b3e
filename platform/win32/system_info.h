// The Windows directory and the version of the system, as a 32-bit program asks for them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/windef.h"

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);
using OSVERSIONINFO = OSVERSIONINFOA;

// Copies the Windows directory (the system root's "windows" folder, created when missing) with its
// terminating zero and returns its length without it. A buffer too small gets nothing and the
// answer is the size needed, zero included; 0 means failure (GetLastError says why).
UINT GetWindowsDirectory(char* buffer, UINT size);

// Fills the version record of the system: 5.1, build 2600, NT platform, "Service Pack 2".
// FALSE with ERROR_INSUFFICIENT_BUFFER when dwOSVersionInfoSize is not the size of the record.
BOOL GetVersionEx(OSVERSIONINFO* versionInformation);
// The version packed as GetVersion packs it: major version in the low byte, minor in the next,
// and the high bit set on the Windows 9x family (where the build number is not given).
DWORD GetVersion();

namespace win32 {

// The version the system reports from now on (tests try the other platform family).
struct SystemVersion {
    DWORD major;
    DWORD minor;
    DWORD build;
    DWORD platformId;
};
void SetSystemVersion(const SystemVersion& version);
void ResetSystemVersion();

// A path of the package's (which may use backslashes, as "C:\\WINDOWS\\orca2270a.ini" does) as a
// path of this system.
std::string HostPath(const char* path);

}  // namespace win32
