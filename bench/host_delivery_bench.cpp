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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/paired_ratio.h"
#include "bench/pin_batches.h"
#include "platform/common/system_root.h"
#include "platform/kernel/status_text.h"
#include "platform/streamclass/ksmedia.h"
#include "platform/streamclass/remote/host_client.h"
#include "tools/devhost/device_host.h"
#include "tools/orcactl/arguments.h"

namespace {

using bench::Fail;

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
        bench::PinBatches inProcess("in process", std::move(local));
        bench::PinBatches throughHost("through the host", std::move(remote));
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
