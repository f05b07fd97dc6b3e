// orcactl stream's fault options: the simulated camera is pulled out, power-cycled or made to fail
// at chosen frames, and the stream reports the driver's recoveries as they happen.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace host {
class CameraHost;
}

namespace orcactl {

enum class FaultKind {
    Packet,    // the frame's first data packet arrives with a bus error
    Transfer,  // every packet of one transfer arrives with a bus error: the driver resets the pipe
    Control,   // the next control transfer is stalled
};

// Frames are counted as delivered: N is the moment the stream's Nth frame has been received (from
// 1 to one below --frames).
struct StreamFaultOptions {
    std::optional<unsigned> unplugAt;      // pull the camera out at this frame
    std::optional<unsigned> powerCycleAt;  // D3 and then D0 at this frame
    unsigned faultEvery = 0;               // 0: no injected faults
    FaultKind faultKind = FaultKind::Packet;
};

// Takes operands[i] when it is one of the fault options (and its value, advancing `i`); false when
// it is not one. A bad value sets `error`.
bool ParseFaultOption(const std::vector<std::string>& operands, std::size_t& i,
                      StreamFaultOptions& options, std::string* error);

// After the last operand: a fault frame must fall within the stream's `frames` (0: a stream until
// interrupted, which any frame from 1 falls within).
bool CheckFaultOptions(const StreamFaultOptions& options, unsigned frames, std::string* error);
// Whether any fault is asked for.
bool AnyFault(const StreamFaultOptions& options);

// Carries the fault options out while a stream runs. Messages go to stderr. Without a camera in
// this process (`host` null: the camera is a device host's) there are no faults to inject.
class FaultInjector {
  public:
    FaultInjector(host::CameraHost* host, const StreamFaultOptions& options);
    ~FaultInjector();
    FaultInjector(const FaultInjector&) = delete;
    FaultInjector& operator=(const FaultInjector&) = delete;

    // Called once `frame` frames have been received: injects what is due and reports the pipe
    // recoveries since the last call. At the unplug frame the camera leaves the bus at once; the
    // port's removal and power cycles run beside the stream's next read, on a thread of their
    // own. An unplug or power cycle due while the other is still under way follows it at the
    // first frame after it has run its course.
    void AfterFrame(unsigned frame);
    // The camera was pulled out; once this is true the removal has run its course in the driver.
    bool CameraGone();
    // Waits for a removal or power cycle under way.
    void Finish();

    // The frame at which the camera was pulled out (frames on their way may arrive after it).
    unsigned UnpluggedAt() const { return unpluggedAt_; }
    unsigned FaultsInjected() const { return faults_; }
    unsigned Recoveries() const { return recoveries_; }

  private:
    void ReportRecoveries();

    host::CameraHost* const host_;
    const StreamFaultOptions& options_;
    unsigned faults_ = 0;
    unsigned recoveries_ = 0;
    unsigned recoveriesBase_ = 0;
    unsigned unpluggedAt_ = 0;
    bool cycled_ = false;
    std::atomic<bool> unplugged_{false};
    std::atomic<bool> cycling_{false};
    std::thread worker_;
};

}  // namespace orcactl
