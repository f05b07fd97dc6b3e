// A write batch makes many writes of one thread one transaction: others see all of it at its end,
// and each write inside still stands or falls on its own.
#include <sqlite3.h>

#include <thread>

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

    sqlite3* other_ = nullptr;
};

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

}  // namespace
