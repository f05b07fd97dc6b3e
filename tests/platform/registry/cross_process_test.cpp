// Change notification between processes: the helper program waits or writes, this process does the
// other side.
#include <sys/wait.h>

#include "child_process.h"
#include "registry_fixture.h"

namespace {

using std::chrono::milliseconds;

// Long enough that only a real failure reaches it. The tests that expect no wake-up use 500 ms
// instead, so they stay short.
constexpr milliseconds kGenerous{30000};

class CrossProcessTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // Both keys must exist before SetDword, which only opens them.
        for (const char* path : {"SOFTWARE\\Lensworks\\Child", "SOFTWARE\\Other"}) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, path, &key), ERROR_SUCCESS);
            RegCloseKey(key);
        }
    }

    static void SetDword(const char* path, const char* name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // Starts a waiter in another process on HKLM\SOFTWARE\Lensworks, makes `change` once it is
    // armed, and returns the waiter's exit code.
    int WaiterExitCode(bool subtree, milliseconds timeout, const char* changedKey) {
        // Passes root_, so the helper works on this test's store.
        ChildProcess waiter({"wait", root_.string(), "SOFTWARE\\Lensworks", subtree ? "1" : "0",
                             std::to_string(timeout.count())});
        EXPECT_TRUE(waiter.Started());
        // Waiting for the armed line makes sure the change is made only after the other process
        // watches.
        std::optional<std::string> line = waiter.ReadLine(kGenerous);
        EXPECT_EQ(line, std::optional<std::string>("armed"));
        SetDword(changedKey, "orca2230", 1);
        int status = waiter.Wait();
        EXPECT_TRUE(WIFEXITED(status));
        // The tests read 0 as woken by the change and 1 as timed out.
        return WEXITSTATUS(status);
    }
};

TEST_F(CrossProcessTest, WaiterInAnotherProcessSeesTheChange) {
    EXPECT_EQ(WaiterExitCode(false, kGenerous, "SOFTWARE\\Lensworks"), 0);
}

TEST_F(CrossProcessTest, ChangeOfAnUnrelatedKeyDoesNotWakeTheWaiter) {
    EXPECT_EQ(WaiterExitCode(false, milliseconds(500), "SOFTWARE\\Other"), 1);
}

TEST_F(CrossProcessTest, ChangeOfASubkeyWakesOnlyASubtreeWaiter) {
    // A change one level down times out a plain waiter and wakes a subtree waiter.
    EXPECT_EQ(WaiterExitCode(false, milliseconds(500), "SOFTWARE\\Lensworks\\Child"), 1);
    EXPECT_EQ(WaiterExitCode(true, kGenerous, "SOFTWARE\\Lensworks\\Child"), 0);
}

TEST_F(CrossProcessTest, WriteByAnotherProcessWakesThisProcess) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lensworks", 0,
                           KEY_NOTIFY | KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    // The watch is armed before the writer starts, so the write cannot come before it.
    registry::ChangeWatch watch(key, false, REG_NOTIFY_CHANGE_LAST_SET);
    ASSERT_EQ(watch.Status(), ERROR_SUCCESS);
    ChildProcess writer({"set", root_.string(), "SOFTWARE\\Lensworks", "orca2230", "65535"});
    // The write is done once the writer has exited, so the watch should already be signaled.
    int status = writer.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(watch.Wait(kGenerous));

    // Reading back shows that the value the other process wrote, 65535, reached this process.
    DWORD value = 0;
    DWORD size = sizeof(value);
    EXPECT_EQ(
        RegQueryValueEx(key, "orca2230", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(value, 65535u);
    RegCloseKey(key);
}

}  // namespace
