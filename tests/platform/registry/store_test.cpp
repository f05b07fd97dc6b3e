// The store lives in the system root: one database file, kept across openings, and a different
// one when the root changes.
#include "platform/common/system_root.h"
#include "registry_fixture.h"

namespace {

class StoreTest : public RegistryTest {
  protected:
    static LONG ReadMarker(DWORD* value) {
        HKEY key = nullptr;
        LONG error = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Marker", 0, KEY_READ, &key);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        DWORD size = sizeof(*value);
        error =
            RegQueryValueEx(key, "Value", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        return error;
    }
    static void WriteMarker(DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Marker", &key), ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueEx(key, "Value", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(StoreTest, TheDatabaseIsOneFileInTheSystemRoot) {
    WriteMarker(1);
    EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "registry.db"));
}

TEST_F(StoreTest, EachSystemRootHasItsOwnRegistry) {
    WriteMarker(11);
    const std::filesystem::path second = NewRoot();
    platform::SetSystemRoot(second);
    DWORD value = 0;
    EXPECT_EQ(ReadMarker(&value), ERROR_FILE_NOT_FOUND);
    WriteMarker(22);

    platform::SetSystemRoot(root_);
    ASSERT_EQ(ReadMarker(&value), ERROR_SUCCESS);
    EXPECT_EQ(value, 11u);
    platform::SetSystemRoot(second);
    ASSERT_EQ(ReadMarker(&value), ERROR_SUCCESS);
    EXPECT_EQ(value, 22u);
}

TEST_F(StoreTest, KeysOpenedUnderAnotherRootAreNoLongerValid) {
    HKEY win32 = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Marker", &win32), ERROR_SUCCESS);
    HANDLE kernelKey = nullptr;
    ASSERT_EQ(OpenKernelKey(u"\\Registry\\Machine\\SOFTWARE\\Marker", &kernelKey), STATUS_SUCCESS);

    platform::SetSystemRoot(NewRoot());
    DWORD one = 1;
    EXPECT_EQ(RegSetValueEx(win32, "Value", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetKernelValue(kernelKey, u"Value", REG_DWORD, DwordBytes(1)), STATUS_INVALID_HANDLE);
    EXPECT_FALSE(registry::WaitForChange(win32, false, std::chrono::milliseconds(10)));
    DWORD value = 0;
    EXPECT_EQ(ReadMarker(&value), ERROR_FILE_NOT_FOUND);

    // They still close.
    EXPECT_EQ(RegCloseKey(win32), ERROR_SUCCESS);
    EXPECT_EQ(ZwClose(kernelKey), STATUS_SUCCESS);
}

TEST_F(StoreTest, ARootRemovedAndMadeAgainGetsAFreshRegistry) {
    WriteMarker(5);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    DWORD value = 0;
    EXPECT_EQ(ReadMarker(&value), ERROR_FILE_NOT_FOUND);
    WriteMarker(6);
    ASSERT_EQ(ReadMarker(&value), ERROR_SUCCESS);
    EXPECT_EQ(value, 6u);
    EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "registry.db"));
}

}  // namespace
