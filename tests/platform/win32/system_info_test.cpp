// The Windows directory is the system root's "windows" folder; the version record is checked by
// its size.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win32/last_error.h"
#include "platform/win32/system_info.h"
#include "tests/support/temp_root.h"

namespace {

TEST(SystemInfoTest, WindowsDirectoryIsTheRootsWindowsFolderAndIsMade) {
    testing_support::TempRoot root;
    const std::string expected = (root.Path() / "windows").string();
    char small[4];
    EXPECT_EQ(GetWindowsDirectory(small, sizeof(small)), expected.size() + 1);
    char buffer[4096];
    EXPECT_EQ(GetWindowsDirectory(buffer, sizeof(buffer)), expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
}

TEST(SystemInfoTest, VersionNeedsTheRecordSize) {
    OSVERSIONINFO version{};
    version.dwOSVersionInfoSize = sizeof(version) - 4;
    EXPECT_FALSE(GetVersionEx(&version));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    version.dwOSVersionInfoSize = sizeof(version);
    ASSERT_TRUE(GetVersionEx(&version));
    EXPECT_EQ(version.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(version.dwMajorVersion, 5u);

    // The packed form: the NT family carries its build, the 9x family the high bit.
    EXPECT_EQ(GetVersion(), (2600u << 16) | (1u << 8) | 5u);

    win32::SetSystemVersion({4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS});
    ASSERT_TRUE(GetVersionEx(&version));
    EXPECT_EQ(version.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
    EXPECT_EQ(GetVersion(), 0x80000000u | (10u << 8) | 4u);
    win32::ResetSystemVersion();
}

}  // namespace
