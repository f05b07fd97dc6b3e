// orcactl graphs lists what the processes of the root registered in the running object table.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/com/object_count.h"
#include "platform/com/property_bag.h"
#include "platform/com/rot.h"
#include "tests/support/temp_root.h"
#include "tools/orcactl/graphs_command.h"

namespace {

TEST(GraphsCommandTest, ListsRegisteredObjectsOrSaysThereAreNone) {
    testing_support::TempRoot root;
    std::ostringstream empty;
    EXPECT_EQ(orcactl::GraphsCommand({"graphs"}, empty), 0);
    EXPECT_EQ(empty.str(), "no graphs registered\n");

    // Registers an object in this process's running object table under a moniker whose text holds
    // a newline.
    com::ComPtr<IRunningObjectTable> table;
    ASSERT_EQ(GetRunningObjectTable(0, table.Put()), S_OK);
    com::ComPtr<IMoniker> moniker;
    ASSERT_EQ(CreateItemMoniker(u"!", u"FilterGraph 00c0ffee pid 00000007\n[forged]",
                                moniker.Put()),
              S_OK);
    IPropertyBag* object = com::CreatePropertyBag({});
    DWORD cookie = 0;
    ASSERT_EQ(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, object, moniker.Get(), &cookie),
              S_OK);
    // With ROTFLAGS_REGISTRATIONKEEPSALIVE the table holds its own reference, so the object
    // outlives this release until it is revoked.
    object->Release();

    std::ostringstream listed;
    EXPECT_EQ(orcactl::GraphsCommand({"graphs"}, listed), 0);
    // The listing names the registering pid and writes the newline as \x0A, so one entry stays one
    // line.
    EXPECT_EQ(listed.str(), "pid " + std::to_string(::getpid()) +
                                ": !FilterGraph 00c0ffee pid 00000007\\x0A[forged]\n");
    EXPECT_EQ(table->Revoke(cookie), S_OK);

    // An extra word is a usage error with exit code 2; its message on stderr is captured and
    // dropped.
    testing::internal::CaptureStderr();
    std::ostringstream none;
    EXPECT_EQ(orcactl::GraphsCommand({"graphs", "extra"}, none), 2);
    testing::internal::GetCapturedStderr();
}

}  // namespace
