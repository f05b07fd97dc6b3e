#include "platform/ipc/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ipc {
namespace {

// A peer could hand over a file it can still cut short; mapping it would let the peer crash
// the host with SIGBUS, so only sealed regions of the announced size are taken.
TEST(SharedMemoryTest, OnlySealedRegionsOfTheAnnouncedSizeAreMapped) {
    std::unique_ptr<SharedMemory> region = SharedMemory::Create(8192, "test");
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(SharedMemory::Map(::dup(region->Fd()), 8193), nullptr);
    EXPECT_NE(SharedMemory::Map(::dup(region->Fd()), 8192), nullptr);
    EXPECT_EQ(::ftruncate(region->Fd(), 100), -1);  // the size is sealed

    const int unsealed = ::memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_GE(unsealed, 0);
    ASSERT_EQ(::ftruncate(unsealed, 8192), 0);
    EXPECT_EQ(SharedMemory::Map(unsealed, 8192), nullptr);  // takes and closes it
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    EXPECT_EQ(SharedMemory::Map(pipe[0], 1), nullptr);
    ::close(pipe[1]);
    EXPECT_EQ(SharedMemory::Create(0, "empty"), nullptr);
}

TEST(SharedMemoryTest, HoldsTellsWhetherARangeLiesInside) {
    std::unique_ptr<SharedMemory> region = SharedMemory::Create(4096, "test");
    ASSERT_NE(region, nullptr);
    const std::uint8_t* data = region->Data();
    EXPECT_TRUE(region->Holds(data, 4096));
    EXPECT_TRUE(region->Holds(data + 4000, 96));
    EXPECT_TRUE(region->Holds(data + 4096, 0));
    EXPECT_FALSE(region->Holds(data + 4000, 97));
    EXPECT_FALSE(region->Holds(data - 1, 1));
    EXPECT_FALSE(region->Holds(data, 4097));
    EXPECT_FALSE(region->Holds(data + 1, SIZE_MAX));
}

}  // namespace
}  // namespace ipc
