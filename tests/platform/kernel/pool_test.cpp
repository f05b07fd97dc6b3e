/*
 * Tests the kernel pool, the string and GUID helpers and debug output capture. The pool is checked
 * for per-pool outstanding counts, for injected allocation failures counted from the call or kept
 * per thread, and for faults on bad frees or paged allocation at DISPATCH_LEVEL. Pool counters and
 * the debug buffer are shared by the whole process. Each test therefore takes a baseline or drains
 * output first, and the fault checks run inside a FaultRecorder so the faults reported can be
 * counted.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/sti/sti_class.h"
#include "tests/platform/kernel/fault_recorder.h"

namespace {

using kernel::testing::FaultRecorder;

// Counts are compared with a snapshot, not with zero, because other code may still hold blocks in
// either pool.
TEST(Pool, CountsOutstandingBlocksPerPool) {
    const auto nonPagedBefore = kernel::pool::Outstanding(NonPagedPool);
    const auto pagedBefore = kernel::pool::Outstanding(PagedPool);
    void* a = ExAllocatePool(NonPagedPool, 100);
    void* b = ExAllocatePool(PagedPool, 28);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kernel::pool::Outstanding(NonPagedPool).blocks, nonPagedBefore.blocks + 1);
    EXPECT_EQ(kernel::pool::Outstanding(NonPagedPool).bytes, nonPagedBefore.bytes + 100);
    EXPECT_EQ(kernel::pool::Outstanding(PagedPool).bytes, pagedBefore.bytes + 28);
    // New blocks are never handed out zeroed.
    EXPECT_NE(static_cast<unsigned char*>(a)[0], 0);
    ExFreePool(a);
    ExFreePool(b);
    EXPECT_EQ(kernel::pool::Outstanding(NonPagedPool).blocks, nonPagedBefore.blocks);
    EXPECT_EQ(kernel::pool::Outstanding(PagedPool).blocks, pagedBefore.blocks);
}

// FailAllocation(3) fails only the third allocation after the call: the first two succeed, the
// third is null and the fourth succeeds again.
TEST(Pool, FailsExactlyTheNthAllocation) {
    kernel::pool::FailAllocation(3);
    void* first = ExAllocatePool(NonPagedPool, 8);
    void* second = ExAllocatePool(NonPagedPool, 8);
    void* third = ExAllocatePool(NonPagedPool, 8);
    void* fourth = ExAllocatePool(NonPagedPool, 8);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr);
    // The null third result is left out of the frees.
    for (void* p : {first, second, fourth}) {
        ExFreePool(p);
    }
}

// The armed failure belongs to the calling thread: another thread's allocation succeeds, the
// caller's next one fails and the one after that succeeds.
TEST(Pool, AThreadsFailureIsKeptForThatThread) {
    kernel::pool::FailNextAllocationOnThisThread();
    void* other = nullptr;
    // join() makes the other thread finish its allocation before the caller allocates below.
    std::thread([&other] { other = ExAllocatePool(NonPagedPool, 8); }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(ExAllocatePool(NonPagedPool, 8), nullptr);
    void* next = ExAllocatePool(NonPagedPool, 8);
    EXPECT_NE(next, nullptr);
    ExFreePool(other);
    ExFreePool(next);
}

// Only the first ExFreePool is valid: freeing the block again and freeing a stack address each
// report one fault, giving two.
TEST(Pool, DoubleFreeAndForeignFreeAreFaults) {
    FaultRecorder faults;
    void* block = ExAllocatePool(NonPagedPool, 16);
    ExFreePool(block);
    ExFreePool(block);
    int local = 0;
    ExFreePool(&local);
    EXPECT_EQ(faults.messages.size(), 2U);
}

// IRQL is lowered again before the check, so the rest of the test runs at its original level.
TEST(Pool, PagedPoolAtDispatchLevelIsAFault) {
    FaultRecorder faults;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    void* block = ExAllocatePool(PagedPool, 16);
    KeLowerIrql(old);
    ASSERT_EQ(faults.messages.size(), 1U);
    // The block is freed only if the faulting allocation still returned one.
    if (block != nullptr) {
        ExFreePool(block);
    }
}

// The round-trip text holds an accented letter and a character outside the basic plane, which
// UTF-16 stores as a surrogate pair.
TEST(Rtl, StringsAndConversions) {
    const std::u16string text = u"Cam\u00e9ra \U0001F4F7";
    EXPECT_EQ(kernel::ToUtf16(kernel::ToUtf8(text)), text);
    EXPECT_EQ(kernel::ToUtf8(u"abc"), "abc");
    EXPECT_EQ(kernel::ToUtf16("\xE2\x82"), u"\uFFFD");  // truncated sequence
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, u"orca");
    // Length counts bytes without the terminator, 4 units times 2 is 8; MaximumLength adds 2 more
    // for the terminator, giving 10.
    EXPECT_EQ(s.Length, 8);
    EXPECT_EQ(s.MaximumLength, 10);
    WCHAR buffer[7] = {};
    // The destination has room for 7 WCHARs, 14 bytes, and starts empty.
    UNICODE_STRING dest{0, sizeof(buffer), buffer};
    EXPECT_EQ(RtlAppendUnicodeToString(&dest, u"orca"), STATUS_SUCCESS);
    EXPECT_EQ(RtlAppendUnicodeToString(&dest, u"2270"),
              STATUS_BUFFER_TOO_SMALL);  // 16 bytes do not fit in 14
    // The refused append left the string unchanged, so "22" follows "orca": 8 + 4 = 12 bytes fit
    // in 14.
    EXPECT_EQ(RtlAppendUnicodeToString(&dest, u"22"), STATUS_SUCCESS);
    EXPECT_EQ(kernel::ToUtf8(dest), "orca22");
    const unsigned char x[] = {1, 2, 3, 4};
    const unsigned char y[] = {1, 2, 9, 4};
    // The arrays first differ at index 2, so two leading bytes match.
    EXPECT_EQ(RtlCompareMemory(x, y, 4), 2U);
    EXPECT_EQ(kernel::GuidToString(GUID_DEVINTERFACE_IMAGE),
              "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
    GUID parsed{};
    EXPECT_TRUE(kernel::ParseGuid("{6bdd1fc6-810f-11d0-bec7-08002be2092f}", &parsed));
    EXPECT_EQ(parsed, GUID_DEVINTERFACE_IMAGE);
    for (const char* bad :
         {"", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F", "6BDD1FC6-810F-11D0-BEC7-08002BE2092F}x",
          "{6BDD1FC6-810F-11D0-BEC7-08002BE2092G}"}) {
        EXPECT_FALSE(kernel::ParseGuid(bad, &parsed)) << bad;
    }
}

// The first take drains what earlier code printed, and a take right after draining is empty.
TEST(Debug, DbgPrintIsCaptured) {
    kernel::debug::TakeOutput();
    DbgPrint("resource not enough\n");
    DbgPrint("%d frames\n", 3);
    EXPECT_EQ(kernel::debug::TakeOutput(), "resource not enough\n3 frames\n");
    EXPECT_EQ(kernel::debug::TakeOutput(), "");
}

TEST(Debug, ACaptureKeepsWhatItsThreadPrintsAndTheOutputKeepsItsNewestPart) {
    kernel::debug::TakeOutput();
    std::string captured;
    {
        kernel::debug::ScopedCapture capture;
        DbgPrint("mine\n");
        std::thread([] { DbgPrint("another thread's\n"); }).join();
        captured = capture.Text();
    }
    DbgPrint("after\n");
    EXPECT_EQ(captured, "mine\n");
    EXPECT_EQ(kernel::debug::TakeOutput(), "mine\nanother thread's\nafter\n");

    // A process that prints for ever keeps only the newest megabyte.
    const std::string line(1000, 'x');
    for (int i = 0; i < 2000; ++i) {
        kernel::debug::Print(line);
    }
    DbgPrint("last\n");
    const std::string kept = kernel::debug::TakeOutput();
    // 2000 lines of 1000 bytes plus "last\n" make 2,000,005 bytes, more than 1 << 20 (1,048,576),
    // so the oldest part is dropped.
    EXPECT_EQ(kept.size(), std::size_t{1} << 20);
    EXPECT_EQ(kept.substr(kept.size() - 5), "last\n");
}

}  // namespace
