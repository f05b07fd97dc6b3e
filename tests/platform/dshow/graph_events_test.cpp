/*
 * Tests how the filter graph queues, posts and acts on events, using a graph in which the test
 * source's capture and still pins each feed their own null renderer. Build creates the graph and
 * fetches its control, event and event-sink interfaces. It then adds and connects the filters, so
 * every test calls it before anything else. Events are raised either by the filters themselves
 * (end of stream, a streaming error) or directly through the sink with Notify. ReleaseAll drops
 * every interface the fixture holds, the window-message poster first.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/dshow/event_codes.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/null_renderer.h"
#include "platform/dshow/window_message_poster.h"
#include "tests/platform/dshow/dshow_fixture.h"
#include "tests/platform/dshow/test_source.h"

namespace dshow::test {
namespace {

// Source capture pin -> null renderer, still pin -> null renderer.
class GraphEventsTest : public DshowTest {
  protected:
    // The script is handed to the test source, so a test can make it stop after a set number of
    // frames or fail at one.
    void Build(SourceScript script = {}) {
        ASSERT_EQ(CreateFilterGraph(nullptr, IID_IGraphBuilder, graph.PutVoid()), S_OK);
        ASSERT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
        ASSERT_EQ(graph.As(IID_IMediaEventEx, &events), S_OK);
        ASSERT_EQ(graph.As(IID_IMediaEventSink, &sink), S_OK);
        source = TestSource::Create(script);
        ASSERT_EQ(graph->AddFilter(source.Get(), u"Video Capture"), S_OK);
        for (auto* renderer : {&captureRenderer, &stillRenderer}) {
            ASSERT_EQ(CreateNullRenderer(nullptr, IID_IBaseFilter, renderer->PutVoid()), S_OK);
            // Both renderers are added under the same name; the test expects the second to be
            // accepted with VFW_S_DUPLICATE_NAME rather than refused.
            ASSERT_EQ(graph->AddFilter(renderer->Get(), u"Null"),
                      renderer == &captureRenderer ? S_OK : VFW_S_DUPLICATE_NAME);
        }
        ASSERT_EQ(
            graph->Connect(source->CapturePin(), PinOf(captureRenderer.Get(), PINDIR_INPUT).Get()),
            S_OK);
        ASSERT_EQ(
            graph->Connect(source->StillPin(), PinOf(stillRenderer.Get(), PINDIR_INPUT).Get()),
            S_OK);
    }
    void ReleaseAll() override {
        // The poster a test installs captures that test's locals by reference, so it is cleared
        // before the graph is released.
        SetWindowMessagePoster(nullptr);
        for (auto* held : {&captureRenderer, &stillRenderer}) {
            held->Reset();
        }
        sink.Reset();
        events.Reset();
        control.Reset();
        graph.Reset();
        source.Reset();
    }
    OAFilterState GraphState() {
        // Starting from -1 means a GetState call that fails leaves a value that equals no filter
        // state.
        OAFilterState state = -1;
        // A zero timeout asks for the state without waiting for a transition to finish.
        control->GetState(0, &state);
        return state;
    }

    com::ComPtr<IGraphBuilder> graph;
    com::ComPtr<IMediaControl> control;
    com::ComPtr<IMediaEventEx> events;
    com::ComPtr<IMediaEventSink> sink;
    com::ComPtr<TestSource> source;
    com::ComPtr<IBaseFilter> captureRenderer;
    com::ComPtr<IBaseFilter> stillRenderer;
};

TEST_F(GraphEventsTest, QueuesEventsForTheApplication) {
    Build();
    LONG code;
    LONG_PTR param1, param2;
    // An empty queue gives E_ABORT whether the call waits zero or 20 ms.
    EXPECT_EQ(events->GetEvent(&code, &param1, &param2, 0), E_ABORT);
    EXPECT_EQ(events->GetEvent(&code, &param1, &param2, 20), E_ABORT);
    ASSERT_EQ(sink->Notify(EC_PAUSED, 7, 8), S_OK);
    ASSERT_EQ(sink->Notify(EC_VIDEO_SIZE_CHANGED, 9, 10), S_OK);
    // Events come back first in, first out, with the parameters given to Notify: EC_PAUSED with 7
    // and 8 before the size change.
    ASSERT_EQ(events->GetEvent(&code, &param1, &param2, 0), S_OK);
    EXPECT_EQ((std::vector<LONG_PTR>{code, param1, param2}),
              (std::vector<LONG_PTR>{EC_PAUSED, 7, 8}));
    EXPECT_EQ(events->FreeEventParams(code, param1, param2), S_OK);
    EXPECT_EQ(DrainEvents(events.Get()), std::vector<LONG>{EC_VIDEO_SIZE_CHANGED});
    LONG completion;
    // WaitForCompletion is refused outright while the graph is stopped instead of timing out.
    EXPECT_EQ(events->WaitForCompletion(0, &completion), VFW_E_WRONG_STATE) << "not running";
}

TEST_F(GraphEventsTest, ReportsCompletionOnceEveryRendererHasEndedItsStream) {
    Build();
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_EQ(PinOf(captureRenderer.Get(), PINDIR_INPUT)->EndOfStream(), S_OK);
    // A second end of stream from the same renderer must not count as the other renderer
    // finishing.
    ASSERT_EQ(PinOf(captureRenderer.Get(), PINDIR_INPUT)->EndOfStream(), S_OK);
    EXPECT_TRUE(DrainEvents(events.Get()).empty()) << "one renderer is still going";
    ASSERT_EQ(PinOf(stillRenderer.Get(), PINDIR_INPUT)->EndOfStream(), S_OK);
    EXPECT_EQ(DrainEvents(events.Get()), std::vector<LONG>{EC_COMPLETE});
    ASSERT_EQ(control->Stop(), S_OK);

    // Without the graph's own handling each renderer's completion reaches the application.
    ASSERT_EQ(events->CancelDefaultHandling(EC_COMPLETE), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_EQ(PinOf(captureRenderer.Get(), PINDIR_INPUT)->EndOfStream(), S_OK);
    ASSERT_EQ(PinOf(stillRenderer.Get(), PINDIR_INPUT)->EndOfStream(), S_OK);
    EXPECT_EQ(DrainEvents(events.Get()), (std::vector<LONG>{EC_COMPLETE, EC_COMPLETE}));
    ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphEventsTest, WaitForCompletionReturnsWhenTheSourceEndsItsStreams) {
    // After three frames the source's streaming thread delivers end of stream on both connected
    // pins, and both renderers ending yields EC_COMPLETE.
    Build(SourceScript{.framesPerRun = 3});
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    // The 20 second timeout only bounds a hung test; the three frames arrive far sooner.
    ASSERT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(source->FramesSent(), 3);
    ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphEventsTest, AnErrorFromTheStreamingThreadStopsTheGraphAndIsQueued) {
    // The source sends frames 0 to 3, then at frame 4 raises EC_ERRORABORT with E_FAIL instead of
    // delivering.
    Build(SourceScript{.failAtFrame = 4});
    ASSERT_EQ(control->Run(), S_OK);
    LONG code;
    LONG_PTR param1, param2;
    ASSERT_EQ(events->GetEvent(&code, &param1, &param2, 20000), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(param1, E_FAIL);
    // The graph stops itself after the error event is queued, so the test polls for the stop
    // instead of reading the state once.
    ASSERT_TRUE(WaitUntil([&] { return GraphState() == State_Stopped; }));
    FILTER_STATE state;
    // The source must be stopped too, which also joins its streaming thread.
    source->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);

    // The graph runs again afterwards.
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(GraphState(), State_Running);
    ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphEventsTest, EventsThatEndTheStreamStopTheGraph) {
    struct Case {
        LONG code;
        LONG_PTR param2;
    } cases[] = {{EC_ERRORABORT, 0}, {EC_DEVICE_LOST, 0}};
    Build();
    for (const Case& c : cases) {
        ASSERT_EQ(control->Run(), S_OK);
        // E_FAIL goes in as the first event parameter, as a streaming error would carry it.
        ASSERT_EQ(sink->Notify(c.code, E_FAIL, c.param2), S_OK);
        EXPECT_TRUE(WaitUntil([&] { return GraphState() == State_Stopped; })) << c.code;
        // Each code is expected to be queued exactly once on top of stopping the graph.
        EXPECT_EQ(DrainEvents(events.Get()), std::vector<LONG>{c.code});
    }
}

TEST_F(GraphEventsTest, PostsTheNotifyMessageForEachQueuedEventWhileAWindowIsSet) {
    struct Posted {
        OAHWND window;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    // The poster may be called from whichever thread raises the event, so pushes are serialised.
    std::mutex lock;
    std::vector<Posted> posted;
    SetWindowMessagePoster([&](OAHWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        std::lock_guard hold(lock);
        posted.push_back(Posted{window, message, wParam, lParam});
    });
    Build();
    ASSERT_EQ(sink->Notify(EC_PAUSED, 0, 0), S_OK);
    // The test reads posted right after Notify returns, so it expects any post to happen within
    // Notify.
    EXPECT_TRUE(posted.empty()) << "no window yet";

    // The window, message and instance data set here are expected back verbatim; 42 is the
    // instance data and comes back as lParam, while wParam stays 0.
    ASSERT_EQ(events->SetNotifyWindow(0x5678, 0x8001, 42), S_OK);
    ASSERT_EQ(sink->Notify(EC_PAUSED, 0, 0), S_OK);
    ASSERT_EQ(sink->Notify(EC_PAUSED, 0, 0), S_OK);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].window, 0x5678);
    EXPECT_EQ(posted[0].message, 0x8001u);
    EXPECT_EQ(posted[0].wParam, 0u);
    EXPECT_EQ(posted[0].lParam, 42);

    // AM_MEDIAEVENT_NONOTIFY stops posting, and a zero window does too once the flags are cleared.
    ASSERT_EQ(events->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY), S_OK);
    ASSERT_EQ(sink->Notify(EC_PAUSED, 0, 0), S_OK);
    ASSERT_EQ(events->SetNotifyFlags(0), S_OK);
    ASSERT_EQ(events->SetNotifyWindow(0, 0x8001, 0), S_OK);
    ASSERT_EQ(sink->Notify(EC_PAUSED, 0, 0), S_OK);
    EXPECT_EQ(posted.size(), 2u);
    // Posting is separate from queueing: 1 + 2 + 1 + 1 Notify calls leave 5 queued events.
    EXPECT_EQ(DrainEvents(events.Get()).size(), 5u) << "every event is queued all the same";
}

}  // namespace
}  // namespace dshow::test
