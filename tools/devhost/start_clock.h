// The host's clock while a camera starts. `--time-scale` makes the driver's fixed waits for the
// camera pass faster: at the host's start, at a plug, and when a client opens a pin, which starts
// the capture and waits for the sensor; streamed frames keep real time. The scale is the whole
// process's, so one start runs at a time: two clients opening pins at once would otherwise leave
// the clock at the other's scale.
#pragma once

#include <memory>
#include <mutex>

#include "platform/kernel/clock.h"
#include "platform/streamclass/client.h"

namespace devhost {

class StartClock {
  public:
    void SetScale(ULONG scale) { scale_ = scale; }

    // Runs `start` on the faster clock.
    template <typename Start>
    auto Run(Start&& start) {
        std::lock_guard lock(mutex_);
        kernel::clock::ScopedTimeScale fastWaits(scale_);
        return start();
    }

    // `filter` with its pins opened on the faster clock (as it is when the scale is 1).
    std::unique_ptr<streamclass::KsFilter> Wrap(std::unique_ptr<streamclass::KsFilter> filter);

  private:
    ULONG scale_ = 1;
    std::mutex mutex_;
};

}  // namespace devhost
