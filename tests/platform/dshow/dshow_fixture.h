// What the DirectShow tests share: a fixture that checks every COM object a test made is gone
// at its end, the sample grabber set up as the capture graph sets it up, and a reader of the
// grabbed frames that recognises the test source's pattern.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/com/object_count.h"
#include "platform/dshow/grabber_interfaces.h"
#include "platform/dshow/graph_interfaces.h"

namespace dshow::test {

class DshowTest : public ::testing::Test {
  protected:
    void SetUp() override { baseline_ = com::LiveObjects(); }
    void TearDown() override {
        ReleaseAll();
        EXPECT_EQ(com::LiveObjects(), baseline_) << "objects left alive";
    }
    // Lets go of what the fixture holds, before the count is checked.
    virtual void ReleaseAll() {}

  private:
    std::int64_t baseline_ = 0;
};

// Polls `ready` until it holds or a generous deadline passes (the machine is shared and slow).
bool WaitUntil(const std::function<bool()>& ready,
               std::chrono::milliseconds deadline = std::chrono::seconds(20));

// A sample grabber that takes video/RGB32 of any size and buffers samples, as an IBaseFilter.
com::ComPtr<IBaseFilter> MakeRgb32Grabber();
com::ComPtr<ISampleGrabber> GrabberOf(IBaseFilter* filter);

// Waits for the grabber to hold a frame and copies it out; empty on failure.
std::vector<BYTE> ReadCurrentFrame(ISampleGrabber* grabber);
// The number of the test source's frame that `frame` (640 x 480 BGRX, bottom-up) holds when every
// pixel is that frame's pattern with X = 0; -1 otherwise.
LONG FrameNumberOf(const std::vector<BYTE>& frame);

// The `index`th pin of `filter` in `direction`.
com::ComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION direction, int index = 0);
// The filters in `graph`, in the order they were added.
std::vector<com::ComPtr<IBaseFilter>> FiltersIn(IFilterGraph* graph);
// The event codes queued in the graph now, taken out of it.
std::vector<LONG> DrainEvents(IMediaEventEx* events);

}  // namespace dshow::test
