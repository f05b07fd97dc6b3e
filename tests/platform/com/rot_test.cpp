// The running object table keeps a registered object alive and bindable in its process, shows
// the registration to every process of the root through a private file, and forgets what dead
// processes left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/com/object_count.h"
#include "platform/com/property_bag.h"
#include "platform/com/rot.h"
#include "platform/common/run_folder.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

class RotTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(GetRunningObjectTable(0, table_.Put()), S_OK); }
    void TearDown() override {
        // The table reference held here is released before the live-object count is compared.
        table_.Reset();
        EXPECT_EQ(com::LiveObjects(), start_);
    }

    // Item monikers with "!" as delimiter, so display names read "!" plus the item.
    static com::ComPtr<IMoniker> Item(const char16_t* item) {
        com::ComPtr<IMoniker> moniker;
        EXPECT_EQ(CreateItemMoniker(u"!", item, moniker.Put()), S_OK);
        return moniker;
    }
    // Counts the entries in the folder. With the error_code overload, a folder that cannot be
    // opened gives an end iterator and so counts 0.
    static std::size_t FilesIn(const fs::path& folder) {
        std::error_code error;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder, error),
                                                       fs::directory_iterator()));
    }
    // True when the table's cross-process list holds an entry with this display name from this
    // process id.
    static bool Listed(const std::string& name, pid_t pid) {
        const auto all = com::ListRunningObjects();
        return std::any_of(all.begin(), all.end(), [&](const com::RunningObject& running) {
            return running.displayName == name && running.pid == pid;
        });
    }

    const std::int64_t start_ = com::LiveObjects();
    testing_support::TempRoot root_;
    com::ComPtr<IRunningObjectTable> table_;
};

TEST_F(RotTest, RegisteredObjectIsFoundAndBoundUntilRevoked) {
    IPropertyBag* object = com::CreatePropertyBag({});
    com::ComPtr<IMoniker> moniker = Item(u"FilterGraph 00001000 pid 00000001");
    DWORD cookie = 0;
    // The cookie names the registration for Revoke. It is nonzero here, and the Revoke(0) check
    // below expects zero to be refused.
    ASSERT_EQ(table_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, object, moniker.Get(), &cookie),
              S_OK);
    EXPECT_NE(cookie, 0u);
    object->Release();  // the table keeps it alive

    EXPECT_EQ(table_->IsRunning(moniker.Get()), S_OK);
    com::ComPtr<IUnknown> found;
    ASSERT_EQ(table_->GetObject(moniker.Get(), found.Put()), S_OK);
    com::ComPtr<IPropertyBag> bound;
    // A fresh moniker with the same name binds through the table without a bind context. It must
    // yield the same object as GetObject, compared as IUnknown pointers.
    ASSERT_EQ(Item(u"FilterGraph 00001000 pid 00000001")
                  ->BindToObject(nullptr, nullptr, IID_IPropertyBag, bound.PutVoid()),
              S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(bound.Get()), found.Get());
    EXPECT_TRUE(Listed("!FilterGraph 00001000 pid 00000001", ::getpid()));

    com::ComPtr<IEnumMoniker> running;
    ASSERT_EQ(table_->EnumRunning(running.Put()), S_OK);
    IMoniker* listed = nullptr;
    // The enumerator gives back a moniker for the registration, which IsRunning accepts.
    ASSERT_EQ(running->Next(1, &listed, nullptr), S_OK);
    EXPECT_EQ(table_->IsRunning(listed), S_OK);
    listed->Release();

    // The references from GetObject and from the bind are dropped before Revoke, so the table's
    // own reference is the last one and the live-object count can return to its start.
    found.Reset();
    bound.Reset();
    ASSERT_EQ(table_->Revoke(cookie), S_OK);
    EXPECT_EQ(table_->IsRunning(moniker.Get()), S_FALSE);
    EXPECT_EQ(table_->GetObject(moniker.Get(), found.Put()), MK_E_UNAVAILABLE);
    // Revoking also empties the list and removes this process's file from the rot folder.
    EXPECT_TRUE(com::ListRunningObjects().empty());
    EXPECT_EQ(FilesIn(platform::RunFolder() / "rot"), 0u);
    // Revoking again, or a cookie never handed out.
    EXPECT_EQ(table_->Revoke(cookie), E_INVALIDARG);
    EXPECT_EQ(table_->Revoke(0), E_INVALIDARG);
}

TEST_F(RotTest, RegistrationFileIsPrivate) {
    IPropertyBag* object = com::CreatePropertyBag({});
    DWORD cookie = 0;
    ASSERT_EQ(table_->Register(0, object, Item(u"graph").Get(), &cookie), S_OK);
    object->Release();
    const fs::path folder = platform::RunFolder() / "rot";
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    // The folder is 0700 and the file 0600, so only the owning user can list or read the
    // registrations.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(FilesIn(folder), 1u);
    ASSERT_EQ(::stat(fs::directory_iterator(folder)->path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(table_->Revoke(cookie), S_OK);
}

TEST_F(RotTest, OtherProcessesAreListedWhileTheyLiveAndForgottenAfter) {
    // Two pipes. `ready` carries the child's one-byte result to the parent. `release` is never
    // written; the child's read on it returns only once every write end is closed.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(release[1]);
        // Registers, tells the parent, and dies without revoking.
        IRunningObjectTable* table = nullptr;
        DWORD cookie = 0;
        IPropertyBag* object = com::CreatePropertyBag({});
        IMoniker* moniker = nullptr;
        CreateItemMoniker(u"!", u"child graph", &moniker);
        // The child keeps its table, object and moniker and never revokes, so only the death of
        // its process can end the entry.
        const bool ok = GetRunningObjectTable(0, &table) == S_OK &&
                        table->Register(0, object, moniker, &cookie) == S_OK;
        // '1' only when both getting the table and registering succeeded.
        const char answer = ok ? '1' : '0';
        (void)!::write(ready[1], &answer, 1);
        char wait = 0;
        (void)!::read(release[0], &wait, 1);  // until the parent closes its end
        ::_exit(0);
    }
    char answer = 0;
    // The parent waits for the child's answer before it looks at the table.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, '1');

    // The entry carries the child's own pid, not the parent's.
    EXPECT_TRUE(Listed("!child graph", child));
    EXPECT_EQ(table_->IsRunning(Item(u"child graph").Get()), S_OK);
    com::ComPtr<IUnknown> object;
    // Seen, but objects of another process cannot be bound.
    EXPECT_EQ(table_->GetObject(Item(u"child graph").Get(), object.Put()), MK_E_UNAVAILABLE);

    ::close(release[1]);
    ::close(release[0]);
    ::close(ready[1]);
    ::close(ready[0]);
    int status = 0;
    // With every write end of `release` closed, the child's read returns and it calls _exit, which
    // runs no destructors or atexit handlers. After waitpid has reaped it, its entry must be gone
    // from the list and its file from the folder.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(Listed("!child graph", child));
    EXPECT_EQ(FilesIn(platform::RunFolder() / "rot"), 0u) << "a dead process's entry stays";
}

}  // namespace
