// The store lives in the system root: one database file, kept across openings, and a different
// one when the root changes.
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "platform/common/system_root.h"
#include "platform/registry/dump.h"
#include "registry_fixture.h"

namespace {

class StoreTest : public RegistryTest {
  protected:
    // Returns the error rather than asserting, so tests can expect ERROR_FILE_NOT_FOUND when the
    // marker is absent.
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
        // RegCreateKey opens the marker key if it exists and makes it otherwise, so the same
        // helper serves both a first write and a rewrite.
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
    // Switching the system root switches registries. The 11 in the first root survives writing 22
    // in the second, and each reads back its own value.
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

    // Both handles were opened under the old root. Every use fails after the switch, and the
    // marker isn't visible in the new root.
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
    // With the root's files removed and the folder made again, the old marker is gone and the next
    // write makes a new registry.db.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    DWORD value = 0;
    EXPECT_EQ(ReadMarker(&value), ERROR_FILE_NOT_FOUND);
    WriteMarker(6);
    ASSERT_EQ(ReadMarker(&value), ERROR_SUCCESS);
    EXPECT_EQ(value, 6u);
    EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "registry.db"));
}

std::string FileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A store that is not ours is reported through every view and never rewritten or "repaired".
TEST_F(StoreTest, AStoreThatIsNotARegistryIsRefusedAndLeftAlone) {
    sqlite3* other = nullptr;
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"garbage", std::string(8192, '\x5A')},
        {"a database of another kind", ""},
    };
    for (Case& c : cases) {
        platform::SetSystemRoot(NewRoot());
        const std::filesystem::path file = platform::SystemRootPath() / "registry.db";
        if (c.content.empty()) {
            ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE t (x); PRAGMA user_version = 7;", nullptr,
                                   nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(other);
            // The other database's bytes are captured here so the final check can compare against
            // them.
            c.content = FileText(file);
        } else {
            std::ofstream(file, std::ios::binary) << c.content;
        }
        HKEY key = nullptr;
        // Each entry point must refuse the store: Win32 create with ERROR_BADDB, CheckStore with
        // ERROR_BADDB, kernel open with STATUS_REGISTRY_CORRUPT, and Dump with ERROR_BADDB and no
        // output.
        EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Marker", &key), ERROR_BADDB)
            << c.what;
        EXPECT_EQ(registry::CheckStore(), ERROR_BADDB) << c.what;
        HANDLE kernelKey = nullptr;
        EXPECT_EQ(OpenKernelKey(u"\\Registry\\Machine\\SOFTWARE", &kernelKey),
                  STATUS_REGISTRY_CORRUPT)
            << c.what;
        std::ostringstream dump;
        EXPECT_EQ(registry::Dump(dump, ""), ERROR_BADDB) << c.what;
        EXPECT_EQ(dump.str(), "");
        // The file must be byte for byte what was put there.
        EXPECT_TRUE(FileText(file) == c.content) << c.what << ": the store was changed";
    }
}

// Another connection holding the write lock (as another process would) does not hold up a reader,
// also one that opens the store afresh.
TEST_F(StoreTest, ReadersAreNotHeldUpByAWriter) {
    WriteMarker(9);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open((root_ / "registry.db").c_str(), &writer), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once. The UPDATE leaves an uncommitted change to the
    // keys table, and the marker read must not see or wait on it.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; UPDATE keys SET last_write = 1;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // Moving to another root and back makes the following read open root_'s store afresh while the
    // lock is still held.
    platform::SetSystemRoot(NewRoot());
    EXPECT_EQ(registry::CheckStore(), ERROR_SUCCESS);
    platform::SetSystemRoot(root_);
    DWORD value = 0;
    ASSERT_EQ(ReadMarker(&value), ERROR_SUCCESS);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(registry::CheckStore(), ERROR_SUCCESS);
    // Rolling back discards the update and releases the lock before the connection closes.
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}

}  // namespace
