// The graph orcactl grab builds, and the bench measures: the camera's capture filter (the first
// video input device), the chosen pin rendered by the capture graph builder through a sample
// grabber that takes RGB32 and buffers each sample, into a null renderer; the grabber calls a
// counter for each sample, so that a reader can wait for a new one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/com/simple_object.h"
#include "platform/dshow/grabber_interfaces.h"
#include "platform/dshow/graph_interfaces.h"
#include "platform/dshow/guids.h"

namespace orcactl {

// Counts the samples that passed the grabber; the grabber calls it after it buffered each.
class SampleCounter final : public com::SimpleObject<ISampleGrabberCB, IID_ISampleGrabberCB> {
  public:
    SampleCounter() = default;

    HRESULT SampleCB(double /*time*/, IMediaSample* /*sample*/) override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++samples_;
        }
        moved_.notify_all();
        return S_OK;
    }
    HRESULT BufferCB(double /*time*/, BYTE* /*buffer*/, LONG /*length*/) override { return S_OK; }

    // Waits until more than `seen` samples have passed; the count then, or nothing at the
    // timeout.
    std::optional<unsigned long> WaitPast(unsigned long seen, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!moved_.wait_for(hold, timeout, [&] { return samples_ > seen; })) {
            return std::nullopt;
        }
        return samples_;
    }

  private:
    ~SampleCounter() override = default;

    std::mutex lock_;
    std::condition_variable moved_;
    unsigned long samples_ = 0;
};

// The graph and its parts; released in reverse order when it goes.
struct GrabGraph {
    com::ComPtr<IGraphBuilder> graph;
    com::ComPtr<ICaptureGraphBuilder2> builder;
    com::ComPtr<IBaseFilter> camera;
    com::ComPtr<IBaseFilter> grabberFilter;
    com::ComPtr<ISampleGrabber> grabber;
    com::ComPtr<IBaseFilter> renderer;
    com::ComPtr<IMediaControl> control;
    LONG width = 0;
    LONG height = 0;  // as the format gives it: positive rows bottom-up
};

// Builds the graph and runs it; a failure is a one-line reason in `error`. What was built is
// released with `g`; stop it first (g.control) when it runs.
HRESULT BuildGrabGraph(GrabGraph& g, bool still, SampleCounter* counter, std::string* error);

}  // namespace orcactl
