// The graphs the package builds to show and grab the camera's pictures, built call for call as
// the capture graph component builds them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/com/builtin_classes.h"
#include "platform/dshow/capture_graph_builder.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/event_codes.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/register_classes.h"
#include "platform/dshow/sample_grabber.h"
#include "platform/dshow/video_renderer.h"
#include "tests/platform/dshow/dshow_fixture.h"
#include "tests/platform/dshow/test_source.h"

namespace dshow::test {
namespace {

// Window style bits defined here for put_WindowStyle.
constexpr LONG WS_CHILD = 0x40000000;
constexpr LONG WS_CLIPCHILDREN = 0x02000000;

// Holds every interface of one graph as a member so that ReleaseAll can stop and drop them all
// before DshowTest compares the object count with its baseline.
class CaptureGraphTest : public DshowTest {
  protected:
    // Everything up to and including the grabber's configuration.
    void CreateAndAdd(SourceScript script = {}) {
        // SetFiltergraph must come before RenderStream or FindInterface, because the builder adds
        // its filters to that graph.
        ASSERT_EQ(CreateFilterGraph(nullptr, IID_IGraphBuilder, graph.PutVoid()), S_OK);
        ASSERT_EQ(CreateCaptureGraphBuilder(nullptr, IID_ICaptureGraphBuilder2, builder.PutVoid()),
                  S_OK);
        ASSERT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
        ASSERT_EQ(graph.As(IID_IVideoWindow, &window), S_OK);
        ASSERT_EQ(graph.As(IID_IMediaEventEx, &events), S_OK);
        ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
        source = TestSource::Create(script);
        ASSERT_EQ(graph->AddFilter(source.Get(), u"Video Capture"), S_OK);
        grabberFilter = MakeRgb32Grabber();
        ASSERT_EQ(graph->AddFilter(grabberFilter.Get(), u"SampleGrabber"), S_OK);
        // The ISampleGrabber of the same filter object, used to read frames and to change the
        // accepted media type.
        grabber = GrabberOf(grabberFilter.Get());
    }
    void BuildAndRun(const GUID& category, SourceScript script = {}) {
        CreateAndAdd(script);
        // With a null sink, the builder picks the renderer itself; the tests that use this helper
        // find a video renderer in the graph afterwards.
        ASSERT_EQ(builder->RenderStream(&category, &MEDIATYPE_Video, source.Get(),
                                        grabberFilter.Get(), nullptr),
                  S_OK);
        // The graph's IVideoWindow only works once a renderer is in the graph (before that
        // put_Owner gives E_NOINTERFACE), so these calls follow RenderStream.
        ASSERT_EQ(window->put_Owner(0x1000), S_OK);
        ASSERT_EQ(window->put_WindowStyle(WS_CHILD | WS_CLIPCHILDREN), S_OK);
        ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
        ASSERT_EQ(control->Run(), S_OK);
    }
    void ReleaseAll() override {
        // The null check covers a test that never got the interface. Stopping first means the
        // source sends nothing while references are being dropped.
        if (control) {
            EXPECT_EQ(control->StopWhenReady(), S_OK);
        }
        if (window) {
            // The window is hidden and detached from its owner before the graph that holds the
            // renderer goes away.
            window->put_Visible(OAFALSE);
            window->put_Owner(0);
        }
        control.Reset();
        window.Reset();
        events.Reset();
        graph.Reset();
        builder.Reset();
        grabberFilter.Reset();
        grabber.Reset();
        source.Reset();
    }
    // Compares the CLSID of each filter in the graph; a filter whose GetClassID fails is skipped
    // rather than failing the search.
    bool HasFilterOfClass(const CLSID& clsid) {
        for (const auto& filter : FiltersIn(graph.Get())) {
            CLSID its;
            if (SUCCEEDED(filter->GetClassID(&its)) && its == clsid) {
                return true;
            }
        }
        return false;
    }
    bool Connected(IPin* pin) {
        com::ComPtr<IPin> peer;
        // ConnectedTo succeeds only on a connected pin; the peer it returns is released with the
        // ComPtr.
        return SUCCEEDED(pin->ConnectedTo(peer.Put()));
    }

    com::ComPtr<IGraphBuilder> graph;
    com::ComPtr<ICaptureGraphBuilder2> builder;
    com::ComPtr<IMediaControl> control;
    com::ComPtr<IVideoWindow> window;
    com::ComPtr<IMediaEventEx> events;
    com::ComPtr<TestSource> source;
    com::ComPtr<IBaseFilter> grabberFilter;
    com::ComPtr<ISampleGrabber> grabber;
};

TEST_F(CaptureGraphTest, StillPinThroughTheGrabberGivesTheSourcePixelsAs32BitRgb) {
    BuildAndRun(PIN_CATEGORY_STILL);
    // The still pin's RGB24 output reaches the RGB32 grabber through a colour converter, and the
    // grabber's output is rendered by a video renderer.
    EXPECT_TRUE(HasFilterOfClass(CLSID_Colour));
    EXPECT_TRUE(HasFilterOfClass(CLSID_VideoRenderer));
    // The still pin is connected directly, so no Smart Tee is needed.
    EXPECT_FALSE(HasFilterOfClass(CLSID_SmartTee));
    EXPECT_TRUE(Connected(source->StillPin()));
    EXPECT_FALSE(Connected(source->CapturePin()));

    const std::vector<BYTE> frame = ReadCurrentFrame(grabber.Get());
    // 640 x 480 pixels at 4 bytes each: 640 * 480 * 4 = 1228800.
    ASSERT_EQ(frame.size(), 1228800u);
    EXPECT_NE(FrameNumberOf(frame), -1) << "pixels differ from the source's converted";
}

TEST_F(CaptureGraphTest, PreviewOfAFilterWithoutPreviewPinComesFromASmartTeeOnTheCapturePin) {
    BuildAndRun(PIN_CATEGORY_PREVIEW);
    // The source has no preview pin, so the preview is split off the capture pin by a Smart Tee.
    EXPECT_TRUE(HasFilterOfClass(CLSID_SmartTee));
    EXPECT_TRUE(Connected(source->CapturePin()));
    EXPECT_FALSE(Connected(source->StillPin()));
    const std::vector<BYTE> frame = ReadCurrentFrame(grabber.Get());
    ASSERT_EQ(frame.size(), 1228800u);
    EXPECT_NE(FrameNumberOf(frame), -1);
}

TEST_F(CaptureGraphTest, FindsTheStillPinsFormatAndPinByCategory) {
    CreateAndAdd();
    com::ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_STILL, &MEDIATYPE_Video, source.Get(),
                                     IID_IAMStreamConfig, config.PutVoid()),
              S_OK);
    AM_MEDIA_TYPE* format = nullptr;
    ASSERT_EQ(config->GetFormat(&format), S_OK);
    // The format of the pin found by category carries a VIDEOINFOHEADER of the source's size.
    EXPECT_TRUE(format->formattype == FORMAT_VideoInfo);
    ASSERT_NE(VideoInfoOf(*format), nullptr);
    EXPECT_EQ(VideoInfoOf(*format)->bmiHeader.biWidth, kWidth);
    EXPECT_EQ(VideoInfoOf(*format)->bmiHeader.biHeight, kHeight);
    // GetFormat hands the caller a media type that the caller must delete.
    DeleteMediaType(format);

    com::ComPtr<IPin> pin;
    ASSERT_EQ(builder->FindPin(source.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_STILL, nullptr, FALSE, 0,
                               pin.Put()),
              S_OK);
    EXPECT_EQ(pin.Get(), source->StillPin());
    // Index 1 fails because the source has only one still pin.
    EXPECT_EQ(builder->FindPin(source.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_STILL, nullptr, FALSE, 1,
                               pin.Put()),
              E_FAIL);
    // This source offers no preview pin.
    EXPECT_EQ(builder->FindPin(source.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, FALSE,
                               0, pin.Put()),
              E_FAIL);
    // A capture source has no input pins.
    EXPECT_EQ(builder->FindPin(source.Get(), PINDIR_INPUT, nullptr, nullptr, FALSE, 0, pin.Put()),
              E_FAIL);

    // Once rendered the still pin is connected; the renderer's window is found downstream.
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_STILL, &MEDIATYPE_Video, source.Get(),
                                    grabberFilter.Get(), nullptr),
              S_OK);
    // Asking for an unconnected still pin now fails, because RenderStream connected it.
    EXPECT_EQ(builder->FindPin(source.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_STILL, nullptr, TRUE, 0,
                               pin.Put()),
              E_FAIL);
    com::ComPtr<IVideoWindow> downstream;
    // FindInterface also searches the filters downstream of the pin, where the video renderer
    // supplies IVideoWindow.
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_STILL, &MEDIATYPE_Video, source.Get(),
                                     IID_IVideoWindow, downstream.PutVoid()),
              S_OK);
    // No pin of the preview category, so nothing is found there.
    EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, source.Get(),
                                     IID_IAMStreamConfig, config.PutVoid()),
              E_FAIL);
}

// The grabber accepts only MJPG, which nothing in the chain can produce, so the builder must undo
// every filter and connection it tried.
TEST_F(CaptureGraphTest, AFailedRenderStreamLeavesTheGraphAsItWas) {
    CreateAndAdd();
    AM_MEDIA_TYPE mjpg{};
    mjpg.majortype = MEDIATYPE_Video;
    mjpg.subtype = MEDIASUBTYPE_MJPG;
    ASSERT_EQ(grabber->SetMediaType(&mjpg), S_OK);
    EXPECT_TRUE(FAILED(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, source.Get(),
                                             grabberFilter.Get(), nullptr)));
    // Only the two filters CreateAndAdd put there: the source and the grabber.
    EXPECT_EQ(FiltersIn(graph.Get()).size(), 2u);
    EXPECT_FALSE(Connected(source->CapturePin()));
    EXPECT_FALSE(Connected(PinOf(grabberFilter.Get(), PINDIR_INPUT).Get()));

    // A grabber that takes the source's type (after a colour converter) and a renderer that
    // cannot be added (no renderer takes MJPG) also leave nothing behind.
    AM_MEDIA_TYPE rgb32{};
    rgb32.majortype = MEDIATYPE_Video;
    rgb32.subtype = MEDIASUBTYPE_RGB32;
    ASSERT_EQ(grabber->SetMediaType(&rgb32), S_OK);
    // With RGB32 the same call succeeds by adding a converter and a renderer.
    EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_STILL, &MEDIATYPE_Video, source.Get(),
                                    grabberFilter.Get(), nullptr),
              S_OK);
    EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_STILL, &MEDIATYPE_Video, source.Get(),
                                    grabberFilter.Get(), nullptr),
              E_FAIL)
        << "the still pin is taken";
    // Source, grabber, colour converter and video renderer; the refused second call added none.
    EXPECT_EQ(FiltersIn(graph.Get()).size(), 4u);
}

TEST_F(CaptureGraphTest, RunStopRunKeepsGrabbingFrames) {
    BuildAndRun(PIN_CATEGORY_STILL);
    const LONG first = FrameNumberOf(ReadCurrentFrame(grabber.Get()));
    ASSERT_NE(first, -1);
    ASSERT_EQ(control->StopWhenReady(), S_OK);
    // Snapshot taken after the stop, so any later increase comes from the new run.
    const LONG sentWhileStopped = source->FramesSent();
    const LONG lastBeforeStop = FrameNumberOf(ReadCurrentFrame(grabber.Get()));
    EXPECT_NE(lastBeforeStop, -1) << "the last frame stays readable while stopped";
    EXPECT_EQ(source->FramesSent(), sentWhileStopped) << "a stopped source sends nothing";

    ASSERT_EQ(control->Run(), S_OK);
    // Waiting for more than two new frames gives the grabber time to replace its buffered frame
    // with one from the new run.
    ASSERT_TRUE(WaitUntil([&] { return source->FramesSent() > sentWhileStopped + 2; }));
    const LONG afterRestart = FrameNumberOf(ReadCurrentFrame(grabber.Get()));
    EXPECT_NE(afterRestart, -1);
    // The source numbers its frames, so a frame from the new run cannot equal the last one grabbed
    // before the stop.
    EXPECT_NE(afterRestart, lastBeforeStop) << "frames of the new run reach the grabber";
}

TEST_F(CaptureGraphTest, AnErrorTheDeviceNotifiesStopsTheWholeGraph) {
    // The source reports an error at frame 3, which the graph turns into an abort of the stream.
    BuildAndRun(PIN_CATEGORY_STILL, SourceScript{.failAtFrame = 3});
    LONG code = 0;
    // The timeout is 20000 ms; WaitForCompletion returns with the event code that ended the
    // stream.
    ASSERT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    // The graph reaches the stopped state after the event is posted, so the test polls rather than
    // reading the state once.
    ASSERT_TRUE(WaitUntil([&] {
        OAFilterState state;
        control->GetState(0, &state);
        return state == State_Stopped;
    }));
    // Every filter, not only the graph, must have stopped.
    for (const auto& filter : FiltersIn(graph.Get())) {
        FILTER_STATE state;
        filter->GetState(0, &state);
        EXPECT_EQ(state, State_Stopped);
    }
}

// After RegisterClasses, each listed class must be creatable on its own and must refuse
// aggregation.
TEST_F(CaptureGraphTest, RegistersEveryClassForActivation) {
    RegisterClasses();
    for (const CLSID& clsid :
         {CLSID_FilterGraph, CLSID_CaptureGraphBuilder2, CLSID_SampleGrabber, CLSID_NullRenderer,
          CLSID_VideoRenderer, CLSID_SmartTee, CLSID_Colour}) {
        com::CreateFunction create = com::FindBuiltInClass(clsid);
        ASSERT_NE(create, nullptr);
        com::ComPtr<IUnknown> object;
        EXPECT_EQ(create(nullptr, IID_IUnknown, object.PutVoid()), S_OK);
        com::ComPtr<IUnknown> outer;
        // A non-null outer must give CLASS_E_NOAGGREGATION, and `outer` is left empty.
        EXPECT_EQ(create(object.Get(), IID_IUnknown, outer.PutVoid()), CLASS_E_NOAGGREGATION);
    }
    // The filter graph class also hands out IGraphBuilder directly when it is created.
    com::ComPtr<IUnknown> graphObject;
    ASSERT_EQ(
        com::FindBuiltInClass(CLSID_FilterGraph)(nullptr, IID_IGraphBuilder, graphObject.PutVoid()),
        S_OK);
}

}  // namespace
}  // namespace dshow::test
