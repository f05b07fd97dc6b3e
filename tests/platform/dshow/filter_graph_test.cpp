/*
 * Tests the filter graph with a test source already added by the fixture. They cover naming
 * filters, refused connections, inserting a colour converter, the video window reached through the
 * graph, the order of state changes, removing filters and releasing a running graph. StateWitness
 * is a one-pin renderer that records its upstream filter's state whenever its own state changes.
 * The order shows whether the graph moves renderers before their sources.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/colour_converter.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/null_renderer.h"
#include "platform/dshow/renderer_pin.h"
#include "platform/dshow/sample_grabber.h"
#include "tests/platform/dshow/dshow_fixture.h"
#include "tests/platform/dshow/test_source.h"

namespace dshow::test {
namespace {

std::u16string NameOf(IBaseFilter* filter) {
    FILTER_INFO info{};
    EXPECT_EQ(filter->QueryFilterInfo(&info), S_OK);
    // QueryFilterInfo adds a reference to the graph it names, which must be released here.
    if (info.pGraph != nullptr) {
        info.pGraph->Release();
    }
    return info.achName;
}

// A renderer that records, at each of its state changes, the state its upstream filter was in.
class StateWitness final : public BaseFilter {
  public:
    StateWitness() : BaseFilter(GUID_NULL), input_(this, u"In") {}
    int PinCount() override { return 1; }
    // PinCount is 1, so every index gives the one input pin.
    BasePin* PinAt(int) override { return &input_; }

    // Must be set before the first state change, because OnStateChange calls it without a check.
    IBaseFilter* upstream = nullptr;
    std::vector<FILTER_STATE> upstreamStates;

  protected:
    HRESULT OnStateChange(FILTER_STATE, FILTER_STATE) override {
        FILTER_STATE state;
        // The upstream filter's state at the moment this filter changes, which tells whether the
        // graph changed it first.
        upstream->GetState(0, &state);
        upstreamStates.push_back(state);
        return S_OK;
    }

  private:
    DiscardingRendererPin input_;
};

class FilterGraphTest : public DshowTest {
  protected:
    void SetUp() override {
        // The base SetUp runs first, so the object baseline is taken before the graph and source
        // exist.
        DshowTest::SetUp();
        ASSERT_EQ(CreateFilterGraph(nullptr, IID_IGraphBuilder, graph.PutVoid()), S_OK);
        ASSERT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
        source = TestSource::Create();
        ASSERT_EQ(graph->AddFilter(source.Get(), u"Video Capture"), S_OK);
    }
    void ReleaseAll() override {
        control.Reset();
        graph.Reset();
        source.Reset();
    }
    // SUCCEEDED rather than S_OK, because a duplicate name gives the success code
    // VFW_S_DUPLICATE_NAME.
    com::ComPtr<IBaseFilter> Add(com::CreateFunction create, LPCWSTR name) {
        com::ComPtr<IBaseFilter> filter;
        EXPECT_EQ(create(nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
        EXPECT_TRUE(SUCCEEDED(graph->AddFilter(filter.Get(), name)));
        return filter;
    }
    com::ComPtr<IBaseFilter> GrabberFor(const GUID& subtype) {
        com::ComPtr<IBaseFilter> filter = Add(CreateSampleGrabber, u"SampleGrabber");
        AM_MEDIA_TYPE type{};
        type.majortype = MEDIATYPE_Video;
        type.subtype = subtype;
        // The result of SetMediaType is not checked here.
        GrabberOf(filter.Get())->SetMediaType(&type);
        return filter;
    }

    com::ComPtr<IGraphBuilder> graph;
    com::ComPtr<IMediaControl> control;
    com::ComPtr<TestSource> source;
};

TEST_F(FilterGraphTest, GivesEveryFilterAUniqueName) {
    com::ComPtr<IBaseFilter> first;
    com::ComPtr<IBaseFilter> second;
    com::ComPtr<IBaseFilter> unnamed;
    ASSERT_EQ(CreateNullRenderer(nullptr, IID_IBaseFilter, first.PutVoid()), S_OK);
    ASSERT_EQ(CreateNullRenderer(nullptr, IID_IBaseFilter, second.PutVoid()), S_OK);
    ASSERT_EQ(CreateNullRenderer(nullptr, IID_IBaseFilter, unnamed.PutVoid()), S_OK);
    EXPECT_EQ(graph->AddFilter(first.Get(), u"Renderer"), S_OK);
    // A duplicate name is still added, with a different name, and the graph reports that it
    // renamed the filter.
    EXPECT_EQ(graph->AddFilter(second.Get(), u"Renderer"), VFW_S_DUPLICATE_NAME);
    // A null name makes the graph choose a non-empty one.
    EXPECT_EQ(graph->AddFilter(unnamed.Get(), nullptr), S_OK);
    // A filter already in the graph is refused under any name.
    EXPECT_EQ(graph->AddFilter(first.Get(), u"Again"), E_INVALIDARG) << "already in the graph";

    EXPECT_EQ(NameOf(first.Get()), u"Renderer");
    EXPECT_NE(NameOf(second.Get()), u"Renderer");
    EXPECT_FALSE(NameOf(unnamed.Get()).empty());
    com::ComPtr<IBaseFilter> found;
    // The generated name finds the second filter.
    ASSERT_EQ(graph->FindFilterByName(NameOf(second.Get()).c_str(), found.Put()), S_OK);
    EXPECT_EQ(found.Get(), second.Get());
    EXPECT_EQ(graph->FindFilterByName(u"Nobody", found.Put()), VFW_E_NOT_FOUND);
}

TEST_F(FilterGraphTest, RefusesConnectionsThatCannotBe) {
    com::ComPtr<IBaseFilter> mjpgGrabber = GrabberFor(MEDIASUBTYPE_MJPG);
    com::ComPtr<IBaseFilter> renderer = Add(CreateNullRenderer, u"Null");
    com::ComPtr<IBaseFilter> outsider;
    ASSERT_EQ(CreateNullRenderer(nullptr, IID_IBaseFilter, outsider.PutVoid()), S_OK);
    IPin* capture = source->CapturePin();
    const std::size_t filtersBefore = FiltersIn(graph.Get()).size();

    // The outsider was never added, so each call is refused before any connecting is tried.
    EXPECT_EQ(graph->Connect(capture, PinOf(outsider.Get(), PINDIR_INPUT).Get()),
              VFW_E_NOT_IN_GRAPH);
    EXPECT_EQ(graph->ConnectDirect(capture, PinOf(outsider.Get(), PINDIR_INPUT).Get(), nullptr),
              VFW_E_NOT_IN_GRAPH);
    EXPECT_EQ(graph->Render(PinOf(outsider.Get(), PINDIR_INPUT).Get()), VFW_E_NOT_IN_GRAPH);
    // ConnectDirect inserts no intermediate filters, so the source's types and the MJPG-only input
    // have none in common.
    EXPECT_EQ(graph->ConnectDirect(capture, PinOf(mjpgGrabber.Get(), PINDIR_INPUT).Get(), nullptr),
              VFW_E_NO_ACCEPTABLE_TYPES);
    // Connect also tries intermediate filters; none of them reaches MJPG, so it fails with a
    // different code.
    EXPECT_EQ(graph->Connect(capture, PinOf(mjpgGrabber.Get(), PINDIR_INPUT).Get()),
              VFW_E_CANNOT_CONNECT);
    EXPECT_EQ(FiltersIn(graph.Get()).size(), filtersBefore) << "a failed attempt leaves nothing";
    // An input pin given as the output side is refused.
    EXPECT_EQ(graph->Connect(PinOf(renderer.Get(), PINDIR_INPUT).Get(), capture),
              VFW_E_INVALID_DIRECTION);

    ASSERT_EQ(graph->Connect(capture, PinOf(renderer.Get(), PINDIR_INPUT).Get()), S_OK);
    com::ComPtr<IBaseFilter> second = Add(CreateNullRenderer, u"Second");
    EXPECT_EQ(graph->Connect(capture, PinOf(second.Get(), PINDIR_INPUT).Get()),
              VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(graph->Render(capture), VFW_E_ALREADY_CONNECTED);

    // While the graph runs, both connecting and disconnecting are refused.
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(graph->Connect(source->StillPin(), PinOf(second.Get(), PINDIR_INPUT).Get()),
              VFW_E_NOT_STOPPED);
    EXPECT_EQ(graph->Disconnect(capture), VFW_E_NOT_STOPPED);
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(graph->Disconnect(capture), S_OK);
    // Disconnecting a pin that is no longer connected reports S_FALSE.
    EXPECT_EQ(graph->Disconnect(capture), S_FALSE);
}

TEST_F(FilterGraphTest, ConnectsRgb24IntoAnRgb32InputThroughTheColourConverter) {
    com::ComPtr<IBaseFilter> grabber = GrabberFor(MEDIASUBTYPE_RGB32);
    // The source's capture pin and the RGB32 grabber do not connect directly, so Connect adds a
    // converter with this name.
    ASSERT_EQ(graph->Connect(source->CapturePin(), PinOf(grabber.Get(), PINDIR_INPUT).Get()), S_OK);
    com::ComPtr<IBaseFilter> converter;
    ASSERT_EQ(graph->FindFilterByName(u"Color Space Converter", converter.Put()), S_OK);
    CLSID clsid;
    converter->GetClassID(&clsid);
    EXPECT_TRUE(clsid == CLSID_Colour);
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(GrabberOf(grabber.Get())->GetConnectedMediaType(&type), S_OK);
    EXPECT_TRUE(type.subtype == MEDIASUBTYPE_RGB32);
    // The type was filled into a struct on the stack, so only its contents are freed.
    FreeMediaType(type);
}

TEST_F(FilterGraphTest, RenderAddsAVideoRendererThatTheGraphsVideoWindowReaches) {
    com::ComPtr<IVideoWindow> window;
    ASSERT_EQ(graph.As(IID_IVideoWindow, &window), S_OK);
    // Before any renderer is in the graph, the window calls have nothing to reach.
    EXPECT_EQ(window->put_Owner(0x1234), E_NOINTERFACE) << "no renderer yet";

    // Rendering the capture pin adds the video renderer, which then carries the window calls.
    ASSERT_EQ(graph->Render(source->CapturePin()), S_OK);
    com::ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(graph->FindFilterByName(u"Video Renderer", renderer.Put()), S_OK);
    LONG left, top, width, height;
    ASSERT_EQ(window->GetWindowPosition(&left, &top, &width, &height), S_OK);
    EXPECT_EQ(width, kWidth) << "the window starts at the video's size";
    EXPECT_EQ(height, kHeight);

    ASSERT_EQ(window->put_Owner(0x1234), S_OK);
    ASSERT_EQ(window->put_WindowStyle(0x42000000), S_OK);
    ASSERT_EQ(window->SetWindowPosition(3, 3, 320, 240), S_OK);
    ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
    // A value other than OATRUE or OAFALSE is refused.
    EXPECT_EQ(window->put_Visible(7), E_INVALIDARG);
    OAHWND owner;
    LONG style, visible;
    ASSERT_EQ(window->get_Owner(&owner), S_OK);
    ASSERT_EQ(window->get_WindowStyle(&style), S_OK);
    ASSERT_EQ(window->get_Visible(&visible), S_OK);
    ASSERT_EQ(window->GetWindowPosition(&left, &top, &width, &height), S_OK);
    EXPECT_EQ(owner, 0x1234);
    EXPECT_EQ(style, 0x42000000);
    EXPECT_EQ(visible, OATRUE);
    // Every value set is read back unchanged.
    EXPECT_EQ((std::vector<LONG>{left, top, width, height}), (std::vector<LONG>{3, 3, 320, 240}));
}

TEST_F(FilterGraphTest, MovesRenderersBeforeTheirSources) {
    auto* witness = new StateWitness();
    witness->upstream = source.Get();
    // Attach takes over the single reference that `new` gave, so `held` releases the witness at
    // the end of the test.
    auto held = com::ComPtr<IBaseFilter>::Attach(witness);
    ASSERT_EQ(graph->AddFilter(witness, u"Witness"), S_OK);
    ASSERT_EQ(graph->Connect(source->CapturePin(), PinOf(witness, PINDIR_INPUT).Get()), S_OK);

    // Each Run adds two records (upstream Stopped, then Paused) and Stop adds one (Running).
    // StopWhenReady adds two (Running, then Paused), which gives the seven records expected below.
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_EQ(control->StopWhenReady(), S_OK);
    // Paused and running reached while the source was a step behind; stopped while it still ran.
    EXPECT_EQ(witness->upstreamStates,
              (std::vector<FILTER_STATE>{State_Stopped, State_Paused, State_Running, State_Stopped,
                                         State_Paused, State_Running, State_Paused}));
    OAFilterState state;
    ASSERT_EQ(control->GetState(0, &state), S_OK);
    // After StopWhenReady the graph reports that it has stopped.
    EXPECT_EQ(state, State_Stopped);
}

TEST_F(FilterGraphTest, RemovedFiltersLeaveTheGraphDisconnected) {
    com::ComPtr<IBaseFilter> grabber = GrabberFor(MEDIASUBTYPE_RGB32);
    ASSERT_EQ(graph->Connect(source->CapturePin(), PinOf(grabber.Get(), PINDIR_INPUT).Get()), S_OK);
    // Rendering the grabber's output adds a renderer behind it, so the converter ends up between
    // two connected neighbours.
    ASSERT_EQ(graph->Render(PinOf(grabber.Get(), PINDIR_OUTPUT).Get()), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return source->FramesSent() > 2; }));
    // A filter cannot be removed while the graph runs.
    EXPECT_EQ(graph->RemoveFilter(grabber.Get()), VFW_E_NOT_STOPPED);
    ASSERT_EQ(control->Stop(), S_OK);

    // One filter out: its neighbours no longer hold it.
    ASSERT_EQ(graph->RemoveFilter(grabber.Get()), S_OK);
    com::ComPtr<IBaseFilter> converter;
    ASSERT_EQ(graph->FindFilterByName(u"Color Space Converter", converter.Put()), S_OK);
    com::ComPtr<IPin> peer;
    EXPECT_EQ(PinOf(converter.Get(), PINDIR_OUTPUT)->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
    FILTER_INFO info{};
    // The removed filter no longer names a graph.
    ASSERT_EQ(grabber->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);

    // FiltersIn returns its own list of references, so removing filters while looping over it
    // skips none.
    for (const com::ComPtr<IBaseFilter>& filter : FiltersIn(graph.Get())) {
        ASSERT_EQ(graph->RemoveFilter(filter.Get()), S_OK);
    }
    EXPECT_EQ(source->CapturePin()->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
    // A filter already removed is not found.
    EXPECT_EQ(graph->RemoveFilter(grabber.Get()), VFW_E_NOT_FOUND);
    EXPECT_TRUE(FiltersIn(graph.Get()).empty());
}

TEST_F(FilterGraphTest, ReleasingARunningGraphStopsAndFreesEverything) {
    com::ComPtr<IBaseFilter> grabber = GrabberFor(MEDIASUBTYPE_RGB32);
    ASSERT_EQ(graph->Connect(source->CapturePin(), PinOf(grabber.Get(), PINDIR_INPUT).Get()), S_OK);
    ASSERT_EQ(graph->Render(PinOf(grabber.Get(), PINDIR_OUTPUT).Get()), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return source->FramesSent() > 2; }));
    // Dropping the last references to a running graph must stop its filters and disconnect them.
    // The fixture still holds the source, so its state can be read afterwards.
    grabber.Reset();
    control.Reset();
    graph.Reset();
    FILTER_STATE state;
    source->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
    com::ComPtr<IPin> peer;
    EXPECT_EQ(source->CapturePin()->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
    // The fixture checks that every object is gone.
}

}  // namespace
}  // namespace dshow::test
