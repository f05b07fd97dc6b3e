/*
 * Records four kernel figures: outstanding pool blocks, IRPs, open handles and running system
 * threads. Later it compares them with the current figures through gtest expectations.
 */
#include "tests/support/kernel_baseline.h"

#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"

namespace testing_support {

KernelBaseline::KernelBaseline() {
    Take();
}

void KernelBaseline::Take() {
    blocks_ = kernel::pool::OutstandingTotal().blocks;
    irps_ = kernel::OutstandingIrps();
    handles_ = kernel::OpenHandleCount();
    threads_ = kernel::RunningSystemThreads();
}

void KernelBaseline::ExpectNothingLeft() const {
    // Queued work items and DPCs run first, so whatever they release is given back before the
    // counts are compared.
    kernel::FlushWorkQueues();
    kernel::FlushDpcs();
    EXPECT_EQ(kernel::pool::OutstandingTotal().blocks, blocks_) << "pool blocks left behind";
    EXPECT_EQ(kernel::OutstandingIrps(), irps_) << "IRPs left behind";
    EXPECT_EQ(kernel::OpenHandleCount(), handles_) << "handles left open";
    EXPECT_EQ(kernel::RunningSystemThreads(), threads_) << "system threads left running";
}

}  // namespace testing_support
