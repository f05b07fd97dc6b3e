/*
 * Tests that the smart tee hands one incoming sample, unchanged and uncopied, to both its capture
 * and preview outputs. The test connects the test source to the tee's input and lets the graph
 * render each output, which must add two video renderers. It then pauses the graph and pushes a
 * sample into the tee's input by hand. Pausing keeps the source quiet, because it only streams
 * while running.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/dshow/base/media_sample.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/smart_tee.h"
#include "platform/dshow/video_renderer.h"
#include "tests/platform/dshow/dshow_fixture.h"
#include "tests/platform/dshow/test_source.h"

namespace dshow::test {
namespace {

class SmartTeeTest : public DshowTest {};

TEST_F(SmartTeeTest, HandsTheSameSampleToBothOutputs) {
    com::ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateFilterGraph(nullptr, IID_IGraphBuilder, graph.PutVoid()), S_OK);
    com::ComPtr<TestSource> source = TestSource::Create();
    com::ComPtr<IBaseFilter> tee;
    ASSERT_EQ(CreateSmartTee(nullptr, IID_IBaseFilter, tee.PutVoid()), S_OK);
    ASSERT_EQ(graph->AddFilter(source.Get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(tee.Get(), u"Smart Tee"), S_OK);
    com::ComPtr<IPin> capture;
    com::ComPtr<IPin> preview;
    ASSERT_EQ(tee->FindPin(u"Capture", capture.Put()), S_OK);
    ASSERT_EQ(tee->FindPin(u"Preview", preview.Put()), S_OK);
    // An output has no media type to offer until the input is connected, so rendering it fails.
    EXPECT_EQ(graph->Render(preview.Get()), VFW_E_CANNOT_RENDER) << "no type before the input";

    com::ComPtr<IPin> input;
    ASSERT_EQ(tee->FindPin(u"Input", input.Put()), S_OK);
    ASSERT_EQ(graph->Connect(source->CapturePin(), input.Get()), S_OK);
    ASSERT_EQ(graph->Render(capture.Get()), S_OK);
    ASSERT_EQ(graph->Render(preview.Get()), S_OK);
    std::vector<VideoRenderer*> renderers;
    // Render picks the renderers itself, so they are found by scanning the graph's filters for
    // VideoRenderer instances.
    for (const auto& filter : FiltersIn(graph.Get())) {
        if (auto* renderer = dynamic_cast<VideoRenderer*>(filter.Get())) {
            renderers.push_back(renderer);
        }
    }
    ASSERT_EQ(renderers.size(), 2u);

    com::ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
    // The source starts its streaming thread only on entering Running, so while paused the one
    // sample the test delivers is all the renderers see.
    ASSERT_EQ(control->Pause(), S_OK);  // samples are taken, the source sends none
    com::ComPtr<IMemInputPin> memInput;
    ASSERT_EQ(input.As(IID_IMemInputPin, &memInput), S_OK);
    // A zero-filled buffer of one frame's size; its contents are never checked, only which sample
    // object arrives.
    std::vector<BYTE> buffer(kWidth * kHeight * 3);
    auto sample = com::ComPtr<IMediaSample>::Attach(
        MediaSample::Create(buffer.data(), static_cast<LONG>(buffer.size()), nullptr));
    ASSERT_EQ(memInput->Receive(sample.Get()), S_OK);
    for (VideoRenderer* renderer : renderers) {
        EXPECT_EQ(renderer->FramesDrawn(), 1);
        // Both renderers must hold the very sample object passed to Receive.
        EXPECT_EQ(renderer->CurrentSample().Get(), sample.Get()) << "not a copy";
    }
    renderers.clear();
    EXPECT_EQ(control->Stop(), S_OK);
}

}  // namespace
}  // namespace dshow::test
