// A write batch makes many writes of one thread one transaction: others see all of it at its end,
// and each write inside still stands or falls on its own.
#include <sqlite3.h>

#include <thread>

#include "platform/registry/key_tree.h"
#include "platform/registry/store.h"
#include "platform/registry/write_batch.h"
#include "registry_fixture.h"

namespace {

class WriteBatchTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        SetDword("SOFTWARE\\Batch", 0);  // creates the store and the key before any batch
        ASSERT_EQ(sqlite3_open((root_ / "registry.db").c_str(), &other_), SQLITE_OK);
    }
    void TearDown() override {
        sqlite3_close(other_);
        RegistryTest::TearDown();
    }

    static void SetDword(const char* path, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, path, &key), ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueEx(key, "Value", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static DWORD GetDword(const char* path) {
        HKEY key = nullptr;
        DWORD value = 0xFFFFFFFF;
        DWORD size = sizeof(value);
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            RegQueryValueEx(key, "Value", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
            RegCloseKey(key);
        }
        return value;
    }
    // What another connection (another process) sees: the number of keys named `fold`.
    int KeysSeenByOthers(const char* fold) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(other_, "SELECT count(*) FROM keys WHERE fold = ?1", -1,
                                     &statement, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(statement, 1, fold, -1, SQLITE_STATIC);
        const int count =
            sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
        sqlite3_finalize(statement);
        return count;
    }

    // The change counters of the key at `path` below HKEY_LOCAL_MACHINE ('\\'-separated).
    static registry::detail::ChangeCounters Counters(const std::u16string& path) {
        using namespace registry::detail;
        std::vector<std::u16string> components;
        for (std::size_t start = 0; start <= path.size();) {
            const std::size_t end = std::min(path.find(u'\\', start), path.size());
            components.push_back(path.substr(start, end - start));
            start = end + 1;
        }
        ChangeCounters counters{-1, -1, -1, -1};
        EXPECT_EQ(ReadTransaction(kAnyEpoch,
                                  [&](Transaction& transaction) {
                                      KeyId key = 0;
                                      NTSTATUS status =
                                          FindPath(transaction.db, kMachineRoot, components, &key);
                                      return NT_SUCCESS(status)
                                                 ? ReadCounters(transaction.db, key, &counters)
                                                 : status;
                                  }),
                  STATUS_SUCCESS)
            << std::string(path.begin(), path.end());
        return counters;
    }

    sqlite3* other_ = nullptr;
};

void ExpectSameCounters(const registry::detail::ChangeCounters& a,
                        const registry::detail::ChangeCounters& b) {
    EXPECT_EQ(a.ownNames, b.ownNames);
    EXPECT_EQ(a.ownValues, b.ownValues);
    EXPECT_EQ(a.treeNames, b.treeNames);
    EXPECT_EQ(a.treeValues, b.treeValues);
}

registry::detail::ChangeCounters Difference(const registry::detail::ChangeCounters& after,
                                            const registry::detail::ChangeCounters& before) {
    return {after.ownNames - before.ownNames, after.ownValues - before.ownValues,
            after.treeNames - before.treeNames, after.treeValues - before.treeValues};
}

TEST_F(WriteBatchTest, OthersSeeTheWritesOnlyWhenTheOutermostBatchEnds) {
    registry::WriteBatch outer;
    SetDword("SOFTWARE\\Batch\\First", 1);
    {
        registry::WriteBatch inner;
        SetDword("SOFTWARE\\Batch\\Second", 2);
        EXPECT_EQ(inner.End(), STATUS_SUCCESS);
    }
    EXPECT_EQ(GetDword("SOFTWARE\\Batch\\First"), 1u);  // the writing thread sees its own writes
    EXPECT_EQ(GetDword("SOFTWARE\\Batch\\Second"), 2u);
    EXPECT_EQ(KeysSeenByOthers("FIRST"), 0);
    EXPECT_EQ(KeysSeenByOthers("SECOND"), 0);
    EXPECT_EQ(outer.End(), STATUS_SUCCESS);
    EXPECT_EQ(KeysSeenByOthers("FIRST"), 1);
    EXPECT_EQ(KeysSeenByOthers("SECOND"), 1);
}

TEST_F(WriteBatchTest, AFailingWriteInsideIsUndoneAloneAndTheRestIsKept) {
    using registry::detail::Transaction;
    registry::WriteBatch batch;
    SetDword("SOFTWARE\\Batch\\Kept", 7);
    const NTSTATUS failed = registry::detail::WriteTransaction(
        registry::detail::kAnyEpoch, [](Transaction& transaction) {
            sqlite3_exec(transaction.db,
                         "INSERT INTO keys (parent, name, fold) VALUES (1, 'Undone', 'UNDONE')",
                         nullptr, nullptr, nullptr);
            return STATUS_UNSUCCESSFUL;
        });
    EXPECT_EQ(failed, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(batch.End(), STATUS_SUCCESS);
    EXPECT_EQ(KeysSeenByOthers("KEPT"), 1);
    EXPECT_EQ(KeysSeenByOthers("UNDONE"), 0);
    EXPECT_EQ(GetDword("SOFTWARE\\Batch\\Kept"), 7u);
}

TEST_F(WriteBatchTest, AnotherThreadsWriteWaitsForTheBatchAndIsNotLost) {
    registry::WriteBatch batch;
    SetDword("SOFTWARE\\Batch", 1);
    std::thread other([] { SetDword("SOFTWARE\\Batch", 2); });
    // The other thread cannot reach the store until the batch ends, so its write comes last.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(GetDword("SOFTWARE\\Batch"), 1u);
    EXPECT_EQ(batch.End(), STATUS_SUCCESS);
    other.join();
    EXPECT_EQ(GetDword("SOFTWARE\\Batch"), 2u);
}

TEST_F(WriteBatchTest, EndingWithoutABatchIsRefused) {
    EXPECT_EQ(registry::detail::EndWriteBatch(), STATUS_INVALID_PARAMETER);
}

// A batch holds its change counts back and writes them at its end; waiters must find the same
// counts as after the same writes one by one: a key deleted in the batch still counts above it,
// and a write undone counts nowhere.
TEST_F(WriteBatchTest, ChangeCountsOfABatchAreThoseOfItsWritesOneByOne) {
    using namespace registry::detail;
    auto changes = [](const std::string& top) {
        SetDword((top + "\\A\\B").c_str(), 1);  // creates top, A and B; one value in B
        SetDword((top + "\\A").c_str(), 2);
        HKEY a = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, (top + "\\A").c_str(), 0, KEY_ALL_ACCESS, &a),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteValue(a, "Value"), ERROR_SUCCESS);
        // C gets two values and goes again, with no read in between: a batch writes its held
        // counts before a read.
        HKEY topKey = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, top.c_str(), 0, KEY_ALL_ACCESS, &topKey),
                  ERROR_SUCCESS);
        HKEY c = nullptr;
        ASSERT_EQ(RegCreateKey(topKey, "C", &c), ERROR_SUCCESS);
        for (const DWORD value : {3u, 4u}) {
            EXPECT_EQ(RegSetValueEx(c, value == 3 ? "Three" : "Four", 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&value), 4),
                      ERROR_SUCCESS);
        }
        RegCloseKey(c);
        EXPECT_EQ(RegDeleteKey(topKey, "C"), ERROR_SUCCESS);
        RegCloseKey(topKey);
        // A write that counts its change and then fails: undone, it counts nowhere.
        const std::u16string utop(top.begin(), top.end());
        const NTSTATUS failed = WriteTransaction(kAnyEpoch, [&](Transaction& transaction) {
            KeyId key = 0;
            const std::vector<std::u16string> path{u"SOFTWARE", utop.substr(9), u"A"};
            EXPECT_EQ(FindPath(transaction.db, kMachineRoot, path, &key), STATUS_SUCCESS);
            const DWORD value = 5;
            EXPECT_EQ(WriteValue(transaction.db, key, MakeName(u"Undone"), REG_DWORD, &value, 4),
                      STATUS_SUCCESS);
            return STATUS_UNSUCCESSFUL;
        });
        EXPECT_EQ(failed, STATUS_UNSUCCESSFUL);
        RegCloseKey(a);
    };
    const ChangeCounters softwareAtStart = Counters(u"SOFTWARE");
    changes("SOFTWARE\\OneByOne");
    const ChangeCounters softwareBetween = Counters(u"SOFTWARE");
    {
        registry::WriteBatch batch;
        changes("SOFTWARE\\Batched");
        EXPECT_EQ(batch.End(), STATUS_SUCCESS);
    }
    ExpectSameCounters(Difference(softwareBetween, softwareAtStart),
                       Difference(Counters(u"SOFTWARE"), softwareBetween));
    for (const std::u16string below : {u"", u"\\A", u"\\A\\B"}) {
        SCOPED_TRACE(std::string(below.begin(), below.end()));
        ExpectSameCounters(Counters(u"SOFTWARE\\OneByOne" + below),
                           Counters(u"SOFTWARE\\Batched" + below));
    }
    // B's value, A's value and its deletion, C's two values.
    EXPECT_EQ(Counters(u"SOFTWARE\\Batched").treeValues, 5);
}

TEST_F(WriteBatchTest, AReadInsideABatchSeesTheChangeCountsSoFar) {
    registry::WriteBatch batch;
    const auto before = Counters(u"SOFTWARE\\Batch");
    SetDword("SOFTWARE\\Batch", 8);
    const auto after = Counters(u"SOFTWARE\\Batch");
    EXPECT_EQ(after.ownValues, before.ownValues + 1);
    EXPECT_EQ(batch.End(), STATUS_SUCCESS);
    EXPECT_EQ(Counters(u"SOFTWARE\\Batch").ownValues, after.ownValues);
}

}  // namespace
