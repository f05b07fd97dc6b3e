// Soak run: a long fast-mode stream from the simulated camera through the driver, with a fault of
// each kind in turn every few frames (a damaged packet, a failed transfer, a stalled control
// transfer, a power cycle). Prints what was delivered and injected, the driver's recoveries and
// the pool figures, during the run and after the device is gone.
//
//   soak [SECONDS] [FAULT_EVERY]     defaults: 120 seconds, a fault every 25 frames
//
// The exit code is 1 when anything was left behind or the stream stopped delivering.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/framework/framework_device.h"
#include "platform/common/system_root.h"
#include "platform/kernel/kernel.h"
#include "platform/streamclass/ksmedia.h"
#include "tools/host/camera_host.h"

namespace {

// Pin 0 of the filter is the video pin the whole run reads from, and each read waits at most
// kReadTimeoutMs for a frame.
constexpr ULONG kVideoPin = 0;
constexpr ULONG kReadTimeoutMs = 5000;
constexpr unsigned kGivingUpAfter = 200;  // reads in a row that bring no frame

// A snapshot of the kernel's outstanding resources. main takes one before the host starts and one
// after it is gone, and the differences are the figures that decide the exit code.
struct Figures {
    ULONG64 blocks;
    ULONG64 bytes;
    ULONG irps;
    ULONG handles;
    ULONG threads;
};

// The counters are running totals that are never reset, so a snapshot only means something as a
// difference from another one.
Figures Now() {
    const kernel::pool::Usage pool = kernel::pool::OutstandingTotal();
    return {pool.blocks, pool.bytes, kernel::OutstandingIrps(), kernel::OpenHandleCount(),
            kernel::RunningSystemThreads()};
}

// Opens the filter, turns the first offered range into a concrete format, records its image size
// and brings the pin to run. It returns false at the first failure, and whatever filter or pin was
// already opened stays with the caller's pointers, which release it when main returns.
bool OpenVideo(host::CameraHost& host, std::unique_ptr<streamclass::KsFilter>& filter,
               std::unique_ptr<streamclass::KsPin>& pin, ULONG* frameBytes) {
    if (!NT_SUCCESS(host.OpenFilter(&filter))) {
        return false;
    }
    std::vector<std::vector<std::uint8_t>> ranges;
    if (!NT_SUCCESS(filter->PinDataRanges(kVideoPin, &ranges)) || ranges.empty()) {
        return false;
    }
    KS_DATARANGE_VIDEO range;  // the first offered: 640 x 480 RGB24
    // Copies no more than either the offered range or the structure holds.
    std::memcpy(&range, ranges.front().data(), std::min(ranges.front().size(), sizeof(range)));
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    ULONG bytes = 0;
    // The filter intersects the range into a full format, and that format's image size sets the
    // buffer of every read.
    if (!NT_SUCCESS(filter->DataIntersection(kVideoPin, &range.DataRange, &format, sizeof(format),
                                             &bytes))) {
        return false;
    }
    *frameBytes = format.VideoInfoHeader.bmiHeader.biSizeImage;
    if (!NT_SUCCESS(filter->OpenPin(kVideoPin, &format.DataFormat, &pin))) {
        return false;
    }
    // The pin steps through acquire, pause and run in that order, as PinBatches::Batch does.
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        if (!NT_SUCCESS(pin->SetState(state))) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Base 0 also accepts hex and octal, and text that is not a number gives 0, which the check
    // below rejects. For example, "soak 60 10" streams for 60 seconds with a fault every 10
    // frames.
    const unsigned seconds =
        argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 0)) : 120;
    const unsigned every = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0)) : 25;
    if (seconds == 0 || every == 0) {
        std::fprintf(stderr, "usage: soak [SECONDS] [FAULT_EVERY]\n");
        return 2;
    }
    // A fresh system root of its own: the camera is installed into it on plug.
    std::string folder = (std::filesystem::temp_directory_path() / "orca-soak-XXXXXX").string();
    // mkdtemp writes the created name over the XXXXXX inside folder's own buffer, so folder
    // afterwards holds the real path that is set as the root and removed at the end.
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("soak: mkdtemp");
        return 1;
    }
    platform::SetSystemRoot(folder);
    // Sensor start-up waits and pipe drains on the kernel clock pass faster.
    kernel::clock::ScopedTimeScale fast(25);
    // Taken before the host exists, so everything the host allocates counts until it is released
    // again.
    const Figures before = Now();

    unsigned frames = 0;
    unsigned cancelled = 0;
    unsigned failed = 0;
    unsigned injected[4] = {};
    unsigned recoveries = 0;
    ULONG64 peakBlocks = 0;
    bool stalled = false;
    {
        host::CameraHost host;
        if (!NT_SUCCESS(host.Start())) {
            std::fprintf(stderr, "soak: the camera does not start\n");
            return 1;
        }
        // No pacing and a frame period of 0 let the simulated camera produce frames as fast as the
        // reads take them.
        host.Bus().SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
        host.Camera().Stream().SetFramePeriod(0);
        std::unique_ptr<streamclass::KsFilter> filter;
        std::unique_ptr<streamclass::KsPin> pin;
        ULONG frameBytes = 0;
        if (!OpenVideo(host, filter, pin, &frameBytes)) {
            std::fprintf(stderr, "soak: the video pin does not run\n");
            return 1;
        }
        FrameworkDevice* device = FrameworkOf(host.Context());
        std::vector<std::uint8_t> buffer(frameBytes);
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        auto nextReport = start + std::chrono::seconds(10);
        unsigned emptyInARow = 0;
        unsigned kind = 0;
        while (std::chrono::steady_clock::now() < end) {
            streamclass::KsReadResult result;
            const NTSTATUS status = pin->Read(buffer.data(), frameBytes, kReadTimeoutMs, &result);
            // A cancelled read and a successful empty read both count as empty, but only
            // cancellations are tallied. Two hundred empty reads in a row end the run as stalled,
            // and any read that brings data counts as a frame.
            if (status == STATUS_CANCELLED || (NT_SUCCESS(status) && result.dataUsed == 0)) {
                cancelled += status == STATUS_CANCELLED ? 1 : 0;
                if (++emptyInARow == kGivingUpAfter) {
                    stalled = true;
                    break;
                }
                continue;
            }
            // Any other failing read ends the run at once and marks it stalled.
            if (!NT_SUCCESS(status)) {
                failed++;
                stalled = true;
                break;
            }
            emptyInARow = 0;
            frames++;
            // With every = 25, frames 25, 50, 75 and 100 inject a packet error, a failed transfer,
            // a control stall and a power cycle, and frame 125 starts again with a packet error.
            if (frames % every == 0) {
                sim::VideoStream& stream = host.Camera().Stream();
                // The stream faults are scheduled for the frame after the simulator's current one,
                // so they land on a frame still to come.
                const std::uint32_t next = stream.Counters().currentFrame + 1;
                switch (kind) {
                    case 0:
                        stream.ScheduleFault(next, sim::StreamFault::PacketError);
                        break;
                    case 1:
                        stream.ScheduleFault(next, sim::StreamFault::FailedTransfer);
                        break;
                    case 2:
                        host.Camera().StallControls(1);
                        break;
                    case 3:
                        // The device goes to D3, its port is disabled, and then the device is
                        // brought back to D0, in that order.
                        host.Device()->SetPowerState(PowerDeviceD3);
                        host.Bus().SetPortEnabled(host.PhysicalDevice(), false);
                        host.Device()->SetPowerState(PowerDeviceD0);
                        break;
                }
                injected[kind]++;
                kind = (kind + 1) % 4;
            }
            const Figures figures = Now();
            // Holds the absolute block count; the start figure is subtracted only when it is
            // printed.
            peakBlocks = std::max(peakBlocks, figures.blocks);
            // nextReport advances in steps of 10 seconds from the start, not from now, so a read
            // that blocks past several steps makes the following frames report back to back until
            // it catches up.
            if (std::chrono::steady_clock::now() >= nextReport) {
                nextReport += std::chrono::seconds(10);
                std::printf(
                    "%6.0f s  frames %u  recoveries %lu  pool %llu blocks %llu bytes  "
                    "IRPs %lu\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                    frames, static_cast<unsigned long>(PipeRecoveries(device)),
                    static_cast<unsigned long long>(figures.blocks - before.blocks),
                    static_cast<unsigned long long>(figures.bytes - before.bytes),
                    static_cast<unsigned long>(figures.irps - before.irps));
                std::fflush(stdout);
            }
        }
        // Read while the device and pin are still alive, before the stop and teardown.
        recoveries = PipeRecoveries(device);
        pin->SetState(KSSTATE_PAUSE);
        pin->SetState(KSSTATE_STOP);
        pin->Close();
        filter.reset();
    }
    // Work items and DPCs still queued could still free memory or IRPs; flushing them first keeps
    // that deferred cleanup from counting as left behind.
    kernel::FlushWorkQueues();
    kernel::FlushDpcs();
    const Figures after = Now();
    // Signed differences: a negative value means fewer than at the start, and it also fails the
    // run.
    const long long leakedBlocks =
        static_cast<long long>(after.blocks) - static_cast<long long>(before.blocks);
    const long long leakedIrps = static_cast<long long>(after.irps) - before.irps;
    const long long leakedHandles = static_cast<long long>(after.handles) - before.handles;
    const long long leftThreads = static_cast<long long>(after.threads) - before.threads;
    std::printf("soak: %u s, a fault every %u frames\n", seconds, every);
    std::printf("frames delivered      %u (%u reads cancelled, %u failed)\n", frames, cancelled,
                failed);
    std::printf("faults injected       %u (%u packet, %u transfer, %u control, %u power cycles)\n",
                injected[0] + injected[1] + injected[2] + injected[3], injected[0], injected[1],
                injected[2], injected[3]);
    std::printf("pipe recoveries       %u\n", recoveries);
    std::printf("pool while streaming  at most %llu blocks above the start\n",
                static_cast<unsigned long long>(peakBlocks - before.blocks));
    std::printf("left after removal    %lld pool blocks, %lld IRPs, %lld handles, %lld threads\n",
                leakedBlocks, leakedIrps, leakedHandles, leftThreads);
    if (stalled) {
        std::printf("the stream stopped delivering\n");
    }
    // The root is cleared before its folder is removed, and a removal error is ignored.
    platform::SetSystemRoot({});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    // Exits 1 on a stall or on any nonzero difference, and 0 otherwise. Bad arguments exit with 2
    // above.
    return stalled || leakedBlocks != 0 || leakedIrps != 0 || leakedHandles != 0 || leftThreads != 0
               ? 1
               : 0;
}
