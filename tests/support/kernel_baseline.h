// What the kernel stand-in has allocated, outstanding and running at one moment, so that a test
// can check that a device, a stream or a host gave all of it back.
#pragma once

#include "platform/kernel/types.h"

namespace testing_support {

class KernelBaseline {
  public:
    // Takes the figures now.
    KernelBaseline();
    void Take();
    // Lets queued work items and DPCs run, then expects every figure back where it was taken:
    // pool blocks, IRPs, open handles and running system threads.
    void ExpectNothingLeft() const;

  private:
    ULONG64 blocks_ = 0;
    ULONG irps_ = 0;
    ULONG handles_ = 0;
    ULONG threads_ = 0;
};

}  // namespace testing_support
