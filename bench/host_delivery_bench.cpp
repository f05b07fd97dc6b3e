// What a frame costs when it is delivered through the device host, against the same frame
// delivered to a client in the device's own process, in alternation (paired_ratio.h):
//
//   ratio host_delivery X.XX   CPU time per delivered 640 x 480 RGB24 frame through the host's
//                              socket over the same in process
//
// Both sides run in this one process, so that its CPU time counts every side of a frame: a
// device host (the camera on the bus, the driver under the port) serves a socket of a fresh
// system root; the measured client reaches it with HostClient, its reads in memory shared with
// the host, and the reference client opens the same camera's filter directly. Each side streams
// in fast mode with reads kept waiting side by side, as orcactl does. The pin allows one
// instance, so each run opens it, lets the stream settle, measures a batch of frames and closes
// it again; only the batch is measured.
//
//   host_delivery_bench [ROUNDS] [FRAMES]   defaults: 41 rounds of 20 frames on each side
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/paired_ratio.h"
#include "platform/common/system_root.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/status_text.h"
#include "platform/streamclass/ksmedia.h"
#include "platform/streamclass/remote/host_client.h"
#include "tools/devhost/device_host.h"
#include "tools/orcactl/arguments.h"
#include "tools/orcactl/read_queue.h"

namespace {

constexpr ULONG kVideoPin = 0;
constexpr ULONG kReadTimeoutMs = 5000;
// Reads kept waiting on the pin, as orcactl stream keeps them.
constexpr std::size_t kReadsQueued = 3;
// Frames delivered before the batch is measured: the driver drops the first frames while the
// sensor settles, and the pipeline fills.
constexpr unsigned kSettlingFrames = 5;
// Reads in a row that bring no frame before the camera counts as silent.
constexpr unsigned kGivingUpAfter = 200;

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

[[noreturn]] void Fail(const std::string& what, NTSTATUS status) {
    std::fprintf(stderr, "host_delivery_bench: %s: %s\n", what.c_str(),
                 kernel::StatusText(status).c_str());
    std::exit(1);
}

// One side: a filter of the camera, and the CPU time of each batch it streamed.
class Side {
  public:
    Side(const char* name, std::unique_ptr<streamclass::KsFilter> filter)
        : name_(name), filter_(std::move(filter)) {
        std::vector<std::vector<std::uint8_t>> ranges;
        const NTSTATUS status = filter_->PinDataRanges(kVideoPin, &ranges);
        if (!NT_SUCCESS(status) || ranges.empty() || ranges[0].size() < sizeof(range_)) {
            Fail(std::string(name_) + ": no video formats", status);
        }
        std::memcpy(&range_, ranges[0].data(), sizeof(range_));  // 640 x 480 RGB24
        format_ = host::FormatOfRange(&range_);
    }

    // Streams a batch of `frames` frames; the CPU time per delivered frame.
    double Batch(unsigned frames) {
        std::unique_ptr<streamclass::KsPin> pin;
        NTSTATUS status;
        {
            // Opening the pin waits for the sensor's start; that is not what is measured.
            kernel::clock::ScopedTimeScale fastWaits(orcactl::kFastTimeScale);
            status = filter_->OpenPin(kVideoPin, &format_.DataFormat, &pin);
        }
        if (!NT_SUCCESS(status)) {
            Fail(std::string(name_) + ": open the video pin", status);
        }
        for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            if (!NT_SUCCESS(status = pin->SetState(state))) {
                Fail(std::string(name_) + ": run the video pin", status);
            }
        }
        const ULONG size = format_.VideoInfoHeader.bmiHeader.biSizeImage;
        double perFrame = 0;
        {
            orcactl::ReadQueue reads(*pin, size, kReadsQueued);
            if (!NT_SUCCESS(status = reads.Start())) {
                Fail(std::string(name_) + ": begin the reads", status);
            }
            Deliver(reads, kSettlingFrames);
            const double start = ProcessCpuSeconds();
            Deliver(reads, frames);
            perFrame = (ProcessCpuSeconds() - start) / frames;
            pin->SetState(KSSTATE_PAUSE);
            pin->SetState(KSSTATE_STOP);
        }  // the reads still waiting are cancelled and collected before the pin closes
        pin->Close();
        costs_.push_back(perFrame);
        return perFrame;
    }

    double MedianCost() {
        std::vector<double> costs = costs_;
        std::nth_element(costs.begin(), costs.begin() + costs.size() / 2, costs.end());
        return costs.empty() ? 0 : costs[costs.size() / 2];
    }

  private:
    void Deliver(orcactl::ReadQueue& reads, unsigned frames) {
        const ULONG size = format_.VideoInfoHeader.bmiHeader.biSizeImage;
        unsigned empty = 0;
        for (unsigned delivered = 0; delivered < frames;) {
            streamclass::KsReadResult result;
            const NTSTATUS status = reads.Next(kReadTimeoutMs, &result);
            if (NT_SUCCESS(status) && result.dataUsed == size) {
                ++delivered;
                empty = 0;
            } else if (status != STATUS_CANCELLED && !NT_SUCCESS(status)) {
                Fail(std::string(name_) + ": read", status);
            } else if (++empty == kGivingUpAfter) {
                Fail(std::string(name_) + ": the camera delivers no frames", status);
            }
        }
    }

    const char* name_;
    std::unique_ptr<streamclass::KsFilter> filter_;
    KS_DATARANGE_VIDEO range_{};
    KS_DATAFORMAT_VIDEOINFOHEADER format_{};
    std::vector<double> costs_;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 20;
    if (rounds <= 0 || frames <= 0) {
        std::fprintf(stderr, "usage: host_delivery_bench [ROUNDS] [FRAMES]\n");
        return 2;
    }
    // A fresh system root of its own: the camera is installed into it as it starts.
    std::string folder =
        (std::filesystem::temp_directory_path() / "orca-host-delivery-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("host_delivery_bench: mkdtemp");
        return 1;
    }
    platform::SetSystemRoot(folder);
    const std::filesystem::path socket = std::filesystem::path(folder) / "devhost.socket";

    devhost::HostOptions options;
    options.fast = true;
    options.timeScale = orcactl::kFastTimeScale;
    devhost::DeviceHost host;
    std::string error;
    if (!host.Start(options, socket, &error)) {
        std::fprintf(stderr, "host_delivery_bench: %s\n", error.c_str());
        return 1;
    }
    std::thread serving([&host] { host.Run(); });
    {
        std::unique_ptr<streamclass::remote::HostClient> client;
        NTSTATUS status = streamclass::remote::HostClient::Connect(socket, &client);
        if (!NT_SUCCESS(status)) {
            Fail("connect to the host", status);
        }
        std::vector<streamclass::remote::InterfaceEntry> interfaces;
        status = client->ListInterfaces(KSCATEGORY_CAPTURE, &interfaces);
        if (!NT_SUCCESS(status) || interfaces.empty()) {
            Fail("no capture device", status);
        }
        std::unique_ptr<streamclass::KsFilter> remote;
        std::unique_ptr<streamclass::KsFilter> local;
        if (!NT_SUCCESS(status = client->OpenFilter(interfaces[0].path, &remote)) ||
            !NT_SUCCESS(status = host.Open(interfaces[0].path, &local))) {
            Fail("open the camera's filter", status);
        }
        Side inProcess("in process", std::move(local));
        Side throughHost("through the host", std::move(remote));
        const auto batch = static_cast<unsigned>(frames);
        const double ratio = bench::MedianRatio(
            [&] { return inProcess.Batch(batch); }, [&] { return throughHost.Batch(batch); },
            {.warmUp = 2, .rounds = rounds, .alternateOrder = true});
        std::printf(
            "in process: %.3f ms CPU a frame, through the host: %.3f ms (medians of %d "
            "batches of %d frames)\n",
            inProcess.MedianCost() * 1e3, throughHost.MedianCost() * 1e3, rounds + 2, frames);
        std::printf("ratio host_delivery %.2f\n", ratio);
    }
    host.RequestStop();
    serving.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
