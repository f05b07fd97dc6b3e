/*
 * Parses the stream's fault operands, checks them against --frames once every operand is read, and
 * carries them out while frames arrive. ParseFaultOption takes one option and its value at a time,
 * and CheckFaultOptions runs after the last operand. A FaultInjector is then given each delivered
 * frame through AfterFrame, which schedules packet, transfer or control faults on the simulated
 * camera and starts an unplug or power cycle on a worker thread. Finish, CameraGone or the
 * destructor joins that thread. Pipe recoveries are counted from the driver's total at
 * construction, so only those during this stream are reported.
 */
#include "tools/orcactl/stream_faults.h"

#include <chrono>
#include <utility>

#include "driver/framework/framework_device.h"
#include "platform/kernel/status_text.h"
#include "tools/host/camera_host.h"
#include "tools/orcactl/arguments.h"
#include "tools/orcactl/output.h"

namespace orcactl {
namespace {

// Upper bound that ParseNumber enforces for EVERY and for the unplug and power-cycle frames.
constexpr unsigned kMaxFrame = 1000000;

std::optional<FaultKind> ParseKind(std::string_view text) {
    if (text == "packet") {
        return FaultKind::Packet;
    }
    if (text == "transfer") {
        return FaultKind::Transfer;
    }
    if (text == "control") {
        return FaultKind::Control;
    }
    return std::nullopt;
}

}  // namespace

// Returns true whenever the operand is a fault option, even when its value is bad, so a bad value
// shows only through `error`.
bool ParseFaultOption(const std::vector<std::string>& operands, std::size_t& i,
                      StreamFaultOptions& options, std::string* error) {
    const std::string& operand = operands[i];
    if (operand != "--unplug-at" && operand != "--power-cycle-at" && operand != "--fault") {
        return false;
    }
    // A fault option given as the last operand has no value, and `i` is not advanced.
    if (i + 1 >= operands.size()) {
        *error = operand + " needs a value";
        return true;
    }
    const std::string& text = operands[++i];
    if (operand == "--fault") {
        // For example 5:transfer splits at the first colon into EVERY 5 and KIND transfer; text
        // without a colon leaves both empty and is refused below.
        const std::size_t colon = text.find(':');
        const auto every = colon == std::string::npos
                               ? std::nullopt
                               : ParseNumber(std::string_view(text).substr(0, colon), kMaxFrame);
        const auto kind = colon == std::string::npos
                              ? std::nullopt
                              : ParseKind(std::string_view(text).substr(colon + 1));
        // A nonzero faultEvery can only come from an earlier accepted --fault, so a repeat is
        // refused before its own text is judged.
        if (options.faultEvery != 0) {
            *error =
                "--fault may be given once (one EVERY:KIND a stream), not again as " + Quoted(text);
            return true;
        }
        // Zero is refused because faultEvery 0 is the value that means no injected faults.
        if (!every || *every == 0 || !kind) {
            *error = "--fault takes EVERY:KIND, EVERY frames from " + RangeText(1, kMaxFrame) +
                     " and KIND packet, transfer or control, not " + Quoted(text);
            return true;
        }
        options.faultEvery = *every;
        options.faultKind = *kind;
        return true;
    }
    // Frame 0 and frames at or past --frames are accepted here and refused later by
    // CheckFaultOptions.
    const auto frame = ParseNumber(text, kMaxFrame);
    if (!frame) {
        // The frames the stream delivers are checked once --frames is known.
        *error = operand + " takes a frame from " + RangeText(1, kMaxFrame - 1) + ", not " +
                 Quoted(text);
        return true;
    }
    (operand == "--unplug-at" ? options.unplugAt : options.powerCycleAt) = *frame;
    return true;
}

bool CheckFaultOptions(const StreamFaultOptions& options, unsigned frames, std::string* error) {
    for (const auto& [name, at] : {std::pair{"--unplug-at", options.unplugAt},
                                   std::pair{"--power-cycle-at", options.powerCycleAt}}) {
        // An option passes when it is absent, or when it is at least 1 and, for a bounded stream,
        // below frames. With frames 30, frames 1 to 29 pass; with frames 1, none does.
        if (!at || (*at >= 1 && (frames == 0 || *at < frames))) {
            continue;
        }
        // Frame 0 comes before the stream has delivered anything, and at --frames it is over.
        if (frames == 0) {
            *error = std::string(name) + " takes a frame from " + RangeText(1, kMaxFrame) +
                     ", not " + std::to_string(*at);
            return false;
        }
        *error =
            std::string(name) + " takes a frame from 1 to " +
            (frames > 1
                 ? std::to_string(frames - 1) + " (below --frames " + std::to_string(frames) + ")"
                 : std::string("one below --frames, which is ") + std::to_string(frames)) +
            ", not " + std::to_string(*at);
        return false;
    }
    return true;
}

bool AnyFault(const StreamFaultOptions& options) {
    return options.unplugAt || options.powerCycleAt || options.faultEvery != 0;
}

FaultInjector::FaultInjector(host::CameraHost* host, const StreamFaultOptions& options)
    : host_(host), options_(options) {
    // The baseline is taken only when the camera is in this process and has a context; otherwise
    // recoveriesBase_ stays 0.
    if (CameraContext* context = host_ != nullptr ? host_->Context() : nullptr) {
        recoveriesBase_ = PipeRecoveries(FrameworkOf(context));
    }
}

FaultInjector::~FaultInjector() {
    // Joins any worker still running, so its lambda, which captures this, never outlives the
    // members it uses.
    Finish();
}

void FaultInjector::Finish() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

bool FaultInjector::CameraGone() {
    if (!unplugged_.load()) {
        return false;
    }
    // Joining before returning true means the caller sees the camera gone only after Unplug has
    // returned.
    Finish();
    return true;
}

void FaultInjector::ReportRecoveries() {
    CameraContext* context = host_ != nullptr ? host_->Context() : nullptr;
    // Once unplugged, the driver's count is no longer read.
    if (context == nullptr || unplugged_.load()) {
        return;  // the driver's records go with the device
    }
    const unsigned total = PipeRecoveries(FrameworkOf(context)) - recoveriesBase_;
    // Prints one line per new recovery with a running count, so two new recoveries after one
    // earlier print "2 recoveries" and then "3 recoveries".
    while (recoveries_ < total) {
        ++recoveries_;
        Note("recovered: the pipe was reset after a failed transfer and streaming resumed (" +
             std::to_string(recoveries_) + (recoveries_ == 1 ? " recovery" : " recoveries") + ")");
    }
}

void FaultInjector::AfterFrame(unsigned frame) {
    ReportRecoveries();
    if (host_ == nullptr || unplugged_.load()) {
        return;
    }
    // With faultEvery 10, frames 10, 20, 30 and so on each schedule one fault.
    if (options_.faultEvery != 0 && frame % options_.faultEvery == 0) {
        sim::VideoStream& stream = host_->Camera().Stream();
        // The fault is aimed at the frame after the one the simulated stream is on now, so it
        // lands on a frame not yet sent.
        const std::uint32_t next = stream.Counters().currentFrame + 1;
        switch (options_.faultKind) {
            case FaultKind::Packet:
                stream.ScheduleFault(next, sim::StreamFault::PacketError);
                break;
            case FaultKind::Transfer:
                stream.ScheduleFault(next, sim::StreamFault::FailedTransfer);
                break;
            case FaultKind::Control:
                host_->Camera().StallControls(1);
                break;
        }
        ++faults_;
    }
    // A finished worker must be joined before a new thread is assigned to worker_, because
    // assigning over a joinable std::thread terminates the program. While a power cycle is still
    // running, a due unplug or cycle waits for a later frame.
    if (worker_.joinable()) {
        if (cycling_.load()) {
            return;  // one removal or power cycle at a time
        }
        worker_.join();
    }
    // Using >= lets an unplug held back by a running power cycle happen at the first frame after
    // it. unplugged_ stops AfterFrame from reaching this point again.
    if (options_.unplugAt && frame >= *options_.unplugAt) {
        Note("unplugging the camera at frame " + std::to_string(frame));
        unpluggedAt_ = frame;
        unplugged_ = true;
        // The camera is gone from the bus before the next read is taken: only frames already
        // on their way can still arrive. The port's removal runs beside the read.
        host_->PullOut();
        worker_ = std::thread([this] { host_->Unplug(); });
    } else if (!cycled_ && options_.powerCycleAt && frame >= *options_.powerCycleAt) {
        cycled_ = true;
        cycling_ = true;
        // cycling_ clears only after the note, so AfterFrame does not join while any part of the
        // cycle is pending.
        worker_ = std::thread([this, frame] {
            const NTSTATUS down = host_->Device()->SetPowerState(PowerDeviceD3);
            // The device stays in D3 for 50 ms before D0 is requested.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const NTSTATUS up = host_->Device()->SetPowerState(PowerDeviceD0);
            Note("power cycle at frame " + std::to_string(frame) + ": D3 " +
                 kernel::StatusText(down) + ", D0 " + kernel::StatusText(up));
            cycling_ = false;
        });
    }
}

}  // namespace orcactl
