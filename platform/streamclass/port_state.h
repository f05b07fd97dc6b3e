// The port's process-wide state, in one place: the request blocks in flight, the devices the
// port drives and the master clocks clients handed to pins. The stream class is one per process
// (its notification calls name no port), so this state is too. One lock guards all of it; the
// port never holds it while it calls into the minidriver.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/streamclass/client.h"
#include "platform/streamclass/srb.h"

namespace streamclass::detail {

class PortDevice;

struct PortState {
    std::mutex mutex;

    // Request blocks: those handed to the minidriver and not yet completed, every record not yet
    // returned to the heap, and the recently freed ones kept back from reuse.
    std::unordered_map<HW_STREAM_REQUEST_BLOCK*, SrbRecord*> outstanding;
    std::unordered_set<SrbRecord*> known;
    std::deque<SrbRecord*> retired;
    std::unordered_map<SrbRecord*, LateCleanup> lateCleanups;
    std::condition_variable srbCompleted;
    std::chrono::milliseconds completionBound{30000};

    // Devices from AddDevice until their class device object is deleted.
    std::vector<std::shared_ptr<PortDevice>> devices;

    // Master clocks by the handle the minidriver was given.
    std::unordered_map<HANDLE, std::shared_ptr<KsClock>> clocks;
    ULONG_PTR lastClockHandle = 0;
};

PortState& Port();

}  // namespace streamclass::detail
