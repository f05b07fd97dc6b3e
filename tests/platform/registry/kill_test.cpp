// A writer killed in the middle of its work leaves a sound store: every transaction is there whole
// or not at all, and the next writer is not locked out.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <random>
#include <thread>

#include "child_process.h"
#include "registry_fixture.h"

namespace {

constexpr DWORD kBlobSize = 8192;  // as the helper writes them

class KillTest : public RegistryTest {};

std::string IntegrityCheck(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

// Checks that `name` under `key` is a whole blob: the full size, every byte the same. Returns that
// byte, or -1 when the value is absent.
int CheckBlob(HKEY key, const char* name) {
    std::vector<BYTE> data(kBlobSize + 16);
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    LONG error = RegQueryValueEx(key, name, nullptr, &type, data.data(), &size);
    if (error == ERROR_FILE_NOT_FOUND) {
        return -1;
    }
    EXPECT_EQ(error, ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, kBlobSize);
    for (DWORD i = 1; i < size; ++i) {
        if (data[i] != data[0]) {
            ADD_FAILURE() << name << " is torn at byte " << i;
            break;
        }
    }
    return data[0];
}

TEST_F(KillTest, WriterKilledMidLoopLeavesWholeValues) {
    std::mt19937 jitter(std::random_device{}());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            ChildProcess writer({"write-loop", root_.string()});
            ASSERT_TRUE(writer.Started());
            ASSERT_EQ(writer.ReadLine(std::chrono::seconds(60)),
                      std::optional<std::string>("ready"));
            // Let it go on for a moment so the kill lands anywhere in a write.
            std::this_thread::sleep_for(std::chrono::milliseconds(jitter() % 40));
            writer.Kill(SIGKILL);
            int status = writer.Wait();
            ASSERT_TRUE(WIFSIGNALED(status))
                << "the writer stopped on its own with status " << status;
        }
        ASSERT_EQ(IntegrityCheck(root_ / "registry.db"), "ok");

        HKEY parent = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\KillTest", 0, KEY_READ, &parent),
                  ERROR_SUCCESS);
        EXPECT_NE(CheckBlob(parent, "Last"), -1);
        int keys = 0;
        for (DWORD index = 0;; ++index) {
            char name[32];
            DWORD length = sizeof(name);
            LONG error =
                RegEnumKeyEx(parent, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (error == ERROR_NO_MORE_ITEMS) {
                break;
            }
            ASSERT_EQ(error, ERROR_SUCCESS);
            ++keys;
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyEx(parent, name, 0, KEY_READ, &key), ERROR_SUCCESS);
            // The key's blob was written by the iteration its name counts (the last key may have
            // been made just before the kill, without its value).
            int byte = CheckBlob(key, "Blob");
            if (byte != -1) {
                EXPECT_EQ(byte, std::stoi(std::string(name).substr(3)) % 256) << name;
            }
            RegCloseKey(key);
        }
        EXPECT_GE(keys, 20);
        RegCloseKey(parent);

        // No lock was left behind: this process writes at once.
        HKEY after = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\AfterKill", &after), ERROR_SUCCESS);
        DWORD marker = static_cast<DWORD>(round);
        EXPECT_EQ(RegSetValueEx(after, "Round", 0, REG_DWORD, reinterpret_cast<BYTE*>(&marker), 4),
                  ERROR_SUCCESS);
        RegCloseKey(after);
    }
}

}  // namespace
