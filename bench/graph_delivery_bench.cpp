// What a frame costs through a capture graph, against the same frames read from the pin, in
// alternation (paired_ratio.h):
//
//   ratio graph_delivery X.XX   CPU time per 640 x 480 frame through the capture graph into the
//                               sample grabber (the colour converter's RGB24 to RGB32 included)
//                               over plain reads of the video pin
//
// One camera in this process, in fast mode (it sends as fast as its transfers are taken). The
// reference opens the camera's video pin and keeps reads waiting on it as orcactl stream does;
// the measured side is the graph orcactl grab builds (capture filter, sample grabber buffering
// RGB32, null renderer), run until its grabber has counted the batch. Each run opens its stream,
// lets it settle, measures a batch of frames and closes it again; only the batch is measured.
//
//   graph_delivery_bench [ROUNDS] [FRAMES]   defaults: 21 rounds of 20 frames on each side
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_ratio.h"
#include "bench/pin_batches.h"
#include "platform/common/system_root.h"
#include "platform/dshow/ksproxy/device_access.h"
#include "platform/kernel/clock.h"
#include "tools/host/camera_host.h"
#include "tools/orcactl/arguments.h"
#include "tools/orcactl/grab_graph.h"
#include "tools/orcactl/output.h"
#include "tools/orcactl/video_inputs.h"

namespace {

constexpr std::chrono::milliseconds kSampleTimeout{5000};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "graph_delivery_bench: %s\n", what.c_str());
    std::exit(1);
}

// The measured side: orcactl grab's graph on the capture pin.
class GraphSide {
  public:
    double Batch(unsigned frames) {
        auto counter =
            com::ComPtr<orcactl::SampleCounter>::Attach(new orcactl::SampleCounter());
        double perFrame = 0;
        {
            orcactl::GrabGraph graph;
            std::string error;
            {
                kernel::clock::ScopedTimeScale fastWaits(orcactl::kFastTimeScale);
                if (FAILED(orcactl::BuildGrabGraph(graph, false, counter.Get(), &error))) {
                    Fail(error);
                }
            }
            const unsigned long settled = Wait(*counter.Get(), 0, bench::kSettlingFrames);
            const double start = bench::ProcessCpuSeconds();
            Wait(*counter.Get(), settled, frames);
            perFrame = (bench::ProcessCpuSeconds() - start) / frames;
            graph.control->Stop();
            graph.grabber->SetCallback(nullptr, 0);
        }
        costs.push_back(perFrame);
        return perFrame;
    }

    std::vector<double> costs;

  private:
    static unsigned long Wait(orcactl::SampleCounter& counter, unsigned long from,
                              unsigned frames) {
        const auto count = counter.WaitPast(from + frames - 1, kSampleTimeout);
        if (!count) {
            Fail("the graph delivers no frames");
        }
        return *count;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 20;
    if (rounds <= 0 || frames <= 0) {
        std::fprintf(stderr, "usage: graph_delivery_bench [ROUNDS] [FRAMES]\n");
        return 2;
    }
    std::string folder =
        (std::filesystem::temp_directory_path() / "orca-graph-delivery-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("graph_delivery_bench: mkdtemp");
        return 1;
    }
    platform::SetSystemRoot(folder);
    {
        host::CameraHost camera;
        {
            kernel::clock::ScopedTimeScale fastWaits(orcactl::kFastTimeScale);
            if (!NT_SUCCESS(camera.Start())) {
                Fail("the camera did not start");
            }
        }
        camera.Bus().SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
        camera.Camera().Stream().SetFramePeriod(0);
        ksproxy::SetDeviceAccess(ksproxy::InProcessDevices());
        {
            const orcactl::ComUse com;
            if (FAILED(com.Result())) {
                Fail("COM did not start: " + orcactl::HresultText(com.Result()));
            }
            std::unique_ptr<streamclass::KsFilter> filter;
            if (!NT_SUCCESS(camera.OpenFilter(&filter))) {
                Fail("cannot open the camera's filter");
            }
            bench::PinBatches pin("pin reads", std::move(filter));
            GraphSide graph;
            const auto batch = static_cast<unsigned>(frames);
            const double ratio = bench::MedianRatio(
                [&] { return pin.Batch(batch); }, [&] { return graph.Batch(batch); },
                {.warmUp = 2, .rounds = rounds, .alternateOrder = true});
            std::printf(
                "pin reads: %.3f ms CPU a frame, capture graph: %.3f ms (medians of %d batches "
                "of %d frames)\n",
                pin.MedianCost() * 1e3, bench::MedianOf(graph.costs) * 1e3, rounds + 2, frames);
            std::printf("ratio graph_delivery %.2f\n", ratio);
        }
        ksproxy::SetDeviceAccess(nullptr);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
