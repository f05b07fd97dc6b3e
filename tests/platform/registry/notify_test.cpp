// Change notification inside one process: which changes wake which watch.
#include <atomic>
#include <functional>
#include <thread>

#include "registry_fixture.h"

namespace {

using std::chrono::milliseconds;

// Long enough for any loaded machine to notice a change that is already committed; a watch that
// should not fire waits this long for nothing.
constexpr milliseconds kGenerous{30000};
// Watches expected to stay silent are waited on only this long. A spurious wake that comes later
// than 150 ms goes unnoticed.
constexpr milliseconds kQuiet{150};

// Builds SOFTWARE\Lensworks with a subkey Child and a sibling SOFTWARE\Other. watched_ is
// Lensworks, the key the watches are set on in most tests.
class NotifyTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lensworks\\Child", &child_),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", &other_), ERROR_SUCCESS);
        ASSERT_EQ(
            RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lensworks", 0, KEY_ALL_ACCESS, &watched_),
            ERROR_SUCCESS);
    }
    void TearDown() override {
        // All three handles are closed before RegistryTest::TearDown, which fails the test if any
        // HKEY is still open.
        RegCloseKey(child_);
        RegCloseKey(other_);
        RegCloseKey(watched_);
        RegistryTest::TearDown();
    }

    // ASSERT_EQ inside this helper returns only from the helper, not from the calling test.
    static void SetDword(HKEY key, const char* name, DWORD value) {
        ASSERT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
                  ERROR_SUCCESS);
    }

    HKEY watched_ = nullptr;
    HKEY child_ = nullptr;
    HKEY other_ = nullptr;
    // The key-creating changes run once for each of the six expectations, so each run needs a name
    // not yet present.
    int serial_ = 0;  // makes every new key a new name
};

TEST_F(NotifyTest, EachChangeWakesTheWatchesItConcerns) {
    // Five changes, in the same order as names and as each Expectation's wakes.
    const std::function<void()> changes[] = {
        [this] { SetDword(watched_, "orca2230", 5); },
        [this] { SetDword(child_, "deep", 1); },
        [this] {
            HKEY key = nullptr;
            std::string name = "NewChild" + std::to_string(serial_++);
            ASSERT_EQ(RegCreateKey(watched_, name.c_str(), &key), ERROR_SUCCESS);
            RegCloseKey(key);
        },
        [this] {
            HKEY key = nullptr;
            std::string name = "Grandchild" + std::to_string(serial_++);
            ASSERT_EQ(RegCreateKey(child_, name.c_str(), &key), ERROR_SUCCESS);
            RegCloseKey(key);
        },
        [this] { SetDword(other_, "unrelated", 1); },
    };
    const char* names[] = {"value of the key", "value of a subkey", "new subkey", "new grandchild",
                           "value of an unrelated key"};
    struct Expectation {
        bool subtree;
        DWORD filter;
        bool wakes[5];
    };
    // A watch without subtree sees only changes to watched_ itself: its own value and its new
    // subkey. LAST_SET drops name changes, NAME drops value writes, and nothing wakes for the
    // unrelated key. For example, the subtree LAST_SET row wakes for the values of watched_ and
    // Child only.
    const Expectation expectations[] = {
        {false, registry::kAnyChange, {true, false, true, false, false}},
        {true, registry::kAnyChange, {true, true, true, true, false}},
        {false, REG_NOTIFY_CHANGE_LAST_SET, {true, false, false, false, false}},
        {true, REG_NOTIFY_CHANGE_LAST_SET, {true, true, false, false, false}},
        {false, REG_NOTIFY_CHANGE_NAME, {false, false, true, false, false}},
        {true, REG_NOTIFY_CHANGE_NAME, {false, false, true, true, false}},
    };
    for (const Expectation& e : expectations) {
        for (std::size_t i = 0; i < std::size(changes); ++i) {
            SCOPED_TRACE(std::string(names[i]) + (e.subtree ? ", subtree" : ", key only") +
                         ", filter " + std::to_string(e.filter));
            // A fresh watch is armed before each single change, so any wake can be put down to
            // that change alone.
            registry::ChangeWatch watch(watched_, e.subtree, e.filter);
            ASSERT_EQ(watch.Status(), ERROR_SUCCESS);
            changes[i]();
            // Expected wakes wait up to kGenerous, expected silence only kQuiet, which keeps the
            // thirty runs short when the results are right.
            EXPECT_EQ(watch.Wait(e.wakes[i] ? kGenerous : kQuiet), e.wakes[i]);
        }
    }
}

TEST_F(NotifyTest, AChangeIsReportedOnce) {
    // After one wake, the watch stays quiet until a further change comes.
    registry::ChangeWatch watch(watched_, false);
    SetDword(watched_, "orca2230", 1);
    EXPECT_TRUE(watch.Wait(kGenerous));
    EXPECT_FALSE(watch.Wait(kQuiet));
    SetDword(watched_, "orca2230", 2);
    EXPECT_TRUE(watch.Wait(kGenerous));
}

TEST_F(NotifyTest, ChangesBeforeArmingAreNotReported) {
    // This value is committed before the watch exists, so a subtree watch armed afterwards must
    // not report it.
    SetDword(watched_, "orca2230", 1);
    registry::ChangeWatch watch(watched_, true);
    EXPECT_FALSE(watch.Wait(kQuiet));
}

TEST_F(NotifyTest, DeletingTheWatchedKeyEndsTheWatch) {
    registry::ChangeWatch watch(child_, false);
    // Deleting the watched key wakes the watch once and leaves ERROR_KEY_DELETED in Status. Every
    // later Wait returns false.
    ASSERT_EQ(RegDeleteKey(watched_, "Child"), ERROR_SUCCESS);
    EXPECT_TRUE(watch.Wait(kGenerous));
    EXPECT_EQ(watch.Status(), ERROR_KEY_DELETED);
    EXPECT_FALSE(watch.Wait(kQuiet));
}

TEST_F(NotifyTest, ChangeFromAnotherThreadWakesTheWaiter) {
    std::atomic<bool> woken{false};
    std::thread writer([&] {
        // Keeps writing until the waiter has seen a change: the waiter arms at a moment this
        // thread cannot know.
        for (DWORD i = 0; !woken.load(); ++i) {
            SetDword(watched_, "orca2230", i);
            std::this_thread::sleep_for(milliseconds(10));
        }
    });
    // With no event and asynchronous FALSE, this call blocks the test thread until one of the
    // writer's sets lands after arming. Only then is woken set, which ends the writer loop before
    // join.
    EXPECT_EQ(RegNotifyChangeKeyValue(watched_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE),
              ERROR_SUCCESS);
    woken = true;
    writer.join();
}

TEST_F(NotifyTest, UnsupportedOrBadRequestsAreRefused) {
    // Refused requests: asynchronous without an event, an empty filter, a filter with an unknown
    // bit, a null handle, and a key opened without KEY_NOTIFY. WaitForChange on a null key returns
    // false rather than blocking.
    EXPECT_EQ(RegNotifyChangeKeyValue(watched_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, TRUE),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegNotifyChangeKeyValue(watched_, FALSE, 0, nullptr, FALSE), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegNotifyChangeKeyValue(watched_, FALSE, 0x100, nullptr, FALSE),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegNotifyChangeKeyValue(nullptr, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE),
              ERROR_INVALID_HANDLE);
    HKEY readOnly = nullptr;
    ASSERT_EQ(
        RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lensworks", 0, KEY_QUERY_VALUE, &readOnly),
        ERROR_SUCCESS);
    EXPECT_EQ(RegNotifyChangeKeyValue(readOnly, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE),
              ERROR_ACCESS_DENIED);
    RegCloseKey(readOnly);
    EXPECT_FALSE(registry::WaitForChange(nullptr, false, kQuiet));
}

TEST_F(NotifyTest, PredefinedKeysCanBeWatched) {
    // A subtree watch on HKEY_LOCAL_MACHINE sees a write under SOFTWARE\Lensworks; one on
    // HKEY_CLASSES_ROOT must not.
    registry::ChangeWatch machine(HKEY_LOCAL_MACHINE, true);
    registry::ChangeWatch classes(HKEY_CLASSES_ROOT, true);
    SetDword(watched_, "orca2230", 3);
    EXPECT_TRUE(machine.Wait(kGenerous));
    EXPECT_FALSE(classes.Wait(kQuiet));
}

}  // namespace
