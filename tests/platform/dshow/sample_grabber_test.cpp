/*
 * Tests the sample grabber placed between the test source's capture pin and a video renderer, with
 * the grabber limited to RGB24. It covers the buffered copy of the last sample and one-shot mode.
 * It also covers the two callback modes and the partial type that decides which connections the
 * grabber accepts. Frames are checked byte by byte against the pattern the source writes. The
 * renderer is checked too, which confirms the grabber passes samples on unchanged.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/dshow/event_codes.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/null_renderer.h"
#include "platform/dshow/sample_grabber.h"
#include "platform/dshow/video_renderer.h"
#include "tests/platform/dshow/dshow_fixture.h"
#include "tests/platform/dshow/test_source.h"

namespace dshow::test {
namespace {

// Size of one tightly packed 24-bit frame; the source writes rows with no padding, kWidth * 3
// bytes each.
constexpr LONG kRgb24Bytes = kWidth * kHeight * 3;

// Whether `data` is frame `frame` of the source as 24-bit RGB.
bool IsRgb24Frame(const BYTE* data, LONG frame) {
    for (LONG row = 0; row < kHeight; ++row) {
        for (LONG x = 0; x < kWidth; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                if (data[(row * kWidth + x) * 3 + channel] != PatternByte(frame, x, row, channel)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Counts references without ever deleting itself, since the test keeps it on the stack; the count
// starts at 1 for the test's own hold.
class Callback final : public ISampleGrabberCB {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }  // lives on the test's stack

    // Only called when the callback was set with mode 0; a null sample is not counted.
    HRESULT SampleCB(double, IMediaSample* sample) override {
        sampleCalls += sample != nullptr ? 1 : 0;
        return S_OK;
    }
    // Called in mode 1; a buffer counts only if it is a whole frame whose bytes match the pattern
    // for the frame number read from its first byte.
    HRESULT BufferCB(double, BYTE* buffer, LONG length) override {
        if (length == kRgb24Bytes && IsRgb24Frame(buffer, buffer[0])) {
            ++goodBuffers;
        }
        return S_OK;
    }

    // Atomics because the grabber calls these from the streaming thread while the test polls them.
    std::atomic<ULONG> references{1};
    std::atomic<int> sampleCalls{0};
    std::atomic<int> goodBuffers{0};
};

// Source capture pin -> sample grabber (taking RGB24) -> video renderer.
class SampleGrabberTest : public DshowTest {
  protected:
    void Build(SourceScript script = {}) {
        ASSERT_EQ(CreateFilterGraph(nullptr, IID_IGraphBuilder, graph.PutVoid()), S_OK);
        source = TestSource::Create(script);
        ASSERT_EQ(CreateSampleGrabber(nullptr, IID_IBaseFilter, grabberFilter.PutVoid()), S_OK);
        grabber = GrabberOf(grabberFilter.Get());
        // Only the major and sub type are set, so the grabber accepts any RGB24 video whatever its
        // format block.
        AM_MEDIA_TYPE rgb24{};
        rgb24.majortype = MEDIATYPE_Video;
        rgb24.subtype = MEDIASUBTYPE_RGB24;
        ASSERT_EQ(grabber->SetMediaType(&rgb24), S_OK);
        ASSERT_EQ(CreateVideoRenderer(nullptr, IID_IBaseFilter, rendererFilter.PutVoid()), S_OK);
        ASSERT_EQ(graph->AddFilter(source.Get(), u"Video Capture"), S_OK);
        ASSERT_EQ(graph->AddFilter(grabberFilter.Get(), u"SampleGrabber"), S_OK);
        ASSERT_EQ(graph->AddFilter(rendererFilter.Get(), u"Renderer"), S_OK);
        ASSERT_EQ(
            graph->Connect(source->CapturePin(), PinOf(grabberFilter.Get(), PINDIR_INPUT).Get()),
            S_OK);
        ASSERT_EQ(graph->Connect(PinOf(grabberFilter.Get(), PINDIR_OUTPUT).Get(),
                                 PinOf(rendererFilter.Get(), PINDIR_INPUT).Get()),
                  S_OK);
        ASSERT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
        ASSERT_EQ(graph.As(IID_IMediaEventEx, &events), S_OK);
    }
    void ReleaseAll() override {
        events.Reset();
        control.Reset();
        rendererFilter.Reset();
        grabber.Reset();
        grabberFilter.Reset();
        source.Reset();
        graph.Reset();
    }
    // Null if the renderer filter is not a VideoRenderer.
    VideoRenderer* Renderer() { return dynamic_cast<VideoRenderer*>(rendererFilter.Get()); }

    com::ComPtr<IGraphBuilder> graph;
    com::ComPtr<TestSource> source;
    com::ComPtr<IBaseFilter> grabberFilter;
    com::ComPtr<ISampleGrabber> grabber;
    com::ComPtr<IBaseFilter> rendererFilter;
    com::ComPtr<IMediaControl> control;
    com::ComPtr<IMediaEventEx> events;
};

TEST_F(SampleGrabberTest, HasNothingToGiveBeforeTheFirstSample) {
    Build();
    ASSERT_EQ(grabber->SetBufferSamples(FALSE), S_OK);
    LONG size = 123;
    // Without buffering even a size query is refused.
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), E_INVALIDARG) << "not buffering";
    ASSERT_EQ(grabber->SetBufferSamples(TRUE), S_OK);
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), S_OK);
    // Buffering is on but nothing has run, so the size reported is zero.
    EXPECT_EQ(size, 0);
    LONG buffer[4];
    size = sizeof buffer;
    // Asking for the data when no sample has been kept fails with VFW_E_WRONG_STATE.
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, buffer), VFW_E_WRONG_STATE);
    EXPECT_EQ(grabber->GetCurrentBuffer(nullptr, nullptr), E_POINTER);
}

TEST_F(SampleGrabberTest, CopiesTheLastSampleIntoABufferLargeEnoughAndPassesItOn) {
    Build();
    ASSERT_EQ(grabber->SetBufferSamples(TRUE), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    LONG size = 0;
    // Samples arrive on the streaming thread, so the test polls until a non-empty buffer has been
    // kept.
    ASSERT_TRUE(
        WaitUntil([&] { return grabber->GetCurrentBuffer(&size, nullptr) == S_OK && size > 0; }));
    EXPECT_EQ(size, kRgb24Bytes);

    // The extra 8 bytes and the 0xA5 fill show whether a call wrote anything and let a roomy size
    // be offered.
    std::vector<BYTE> frame(kRgb24Bytes + 8, 0xA5);
    LONG tooSmall = kRgb24Bytes - 1;
    // One byte too small is refused with E_OUTOFMEMORY before anything is copied.
    EXPECT_EQ(grabber->GetCurrentBuffer(&tooSmall, reinterpret_cast<LONG*>(frame.data())),
              E_OUTOFMEMORY);
    EXPECT_EQ(frame[0], 0xA5) << "nothing copied into a buffer that is too small";
    LONG roomy = static_cast<LONG>(frame.size());
    ASSERT_EQ(grabber->GetCurrentBuffer(&roomy, reinterpret_cast<LONG*>(frame.data())), S_OK);
    // On success the size is rewritten to the bytes actually copied, not the room offered.
    EXPECT_EQ(roomy, kRgb24Bytes);
    EXPECT_TRUE(IsRgb24Frame(frame.data(), frame[0]));

    // The renderer behind the grabber gets the source's samples untouched.
    ASSERT_TRUE(WaitUntil([&] { return Renderer()->FramesDrawn() > 0; }));
    // The sample is released again before Stop.
    com::ComPtr<IMediaSample> shown = Renderer()->CurrentSample();
    ASSERT_TRUE(shown);
    BYTE* data = nullptr;
    shown->GetPointer(&data);
    EXPECT_EQ(shown->GetActualDataLength(), kRgb24Bytes);
    EXPECT_TRUE(IsRgb24Frame(data, data[0]));
    shown.Reset();
    EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(SampleGrabberTest, OneShotTakesOneSampleAndEndsTheStream) {
    Build();
    ASSERT_EQ(grabber->SetOneShot(TRUE), S_OK);
    ASSERT_EQ(grabber->SetBufferSamples(TRUE), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    // In one-shot mode the grabber ends the stream after its first sample, which the graph reports
    // as EC_COMPLETE.
    ASSERT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // Let the source go on a while: nothing more reaches the grabber or the renderer.
    const LONG sent = source->FramesSent();
    // The source's thread keeps running after the grabber has ended the stream; waiting for three
    // more frames gives them time to reach the renderer if they were wrongly passed on.
    ASSERT_TRUE(WaitUntil([&] { return source->FramesSent() >= sent + 3; }));
    EXPECT_EQ(Renderer()->FramesDrawn(), 1);
    std::vector<BYTE> first(kRgb24Bytes);
    LONG size = kRgb24Bytes;
    ASSERT_EQ(grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(first.data())), S_OK);
    // The first frame of the run is frame 0, and it stays as the buffered copy.
    EXPECT_TRUE(IsRgb24Frame(first.data(), 0)) << "the first frame stays buffered";
    EXPECT_EQ(control->Stop(), S_OK);

    // A new run takes one more.
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    // FramesDrawn counts across runs, so one more sample in the second run makes 2.
    EXPECT_EQ(Renderer()->FramesDrawn(), 2);
    EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(SampleGrabberTest, CallsTheCallbackForEachSample) {
    Build();
    Callback callback;
    // Mode 2 is refused; 1 asks for BufferCB and 0 for SampleCB.
    ASSERT_EQ(grabber->SetCallback(&callback, 2), E_INVALIDARG);
    ASSERT_EQ(grabber->SetCallback(&callback, 1), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return callback.goodBuffers >= 2; }));
    ASSERT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(grabber->SetCallback(&callback, 0), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return callback.sampleCalls >= 2; }));
    ASSERT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(grabber->SetCallback(nullptr, 0), S_OK);
    // Setting a null callback makes the grabber release its reference, leaving only the test's
    // initial one.
    EXPECT_EQ(callback.references, 1u) << "the grabber let go of the callback";
}

TEST_F(SampleGrabberTest, AcceptsOnlyTypesWithinTheTypeItWasGiven) {
    // Built by hand without a renderer or a media type, so the grabber's type can be changed
    // before each connection attempt.
    ASSERT_EQ(CreateFilterGraph(nullptr, IID_IGraphBuilder, graph.PutVoid()), S_OK);
    source = TestSource::Create();
    ASSERT_EQ(CreateSampleGrabber(nullptr, IID_IBaseFilter, grabberFilter.PutVoid()), S_OK);
    grabber = GrabberOf(grabberFilter.Get());
    ASSERT_EQ(graph->AddFilter(source.Get(), u"Video Capture"), S_OK);
    ASSERT_EQ(graph->AddFilter(grabberFilter.Get(), u"SampleGrabber"), S_OK);
    com::ComPtr<IPin> input = PinOf(grabberFilter.Get(), PINDIR_INPUT);
    AM_MEDIA_TYPE connected{};
    EXPECT_EQ(grabber->GetConnectedMediaType(&connected), VFW_E_NOT_CONNECTED);

    AM_MEDIA_TYPE mjpg{};
    mjpg.majortype = MEDIATYPE_Video;
    mjpg.subtype = MEDIASUBTYPE_MJPG;
    ASSERT_EQ(grabber->SetMediaType(&mjpg), S_OK);
    // The source offers only RGB24, so an MJPG partial type leaves no type both sides accept.
    EXPECT_EQ(graph->ConnectDirect(source->CapturePin(), input.Get(), nullptr),
              VFW_E_NO_ACCEPTABLE_TYPES);

    AM_MEDIA_TYPE video{};
    video.majortype = MEDIATYPE_Video;
    ASSERT_EQ(grabber->SetMediaType(&video), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->CapturePin(), input.Get(), nullptr), S_OK);
    ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
    // The connected type is the source's full type, format block included, even though the partial
    // type named only the major type.
    EXPECT_TRUE(connected.subtype == MEDIASUBTYPE_RGB24);
    ASSERT_NE(VideoInfoOf(connected), nullptr);
    EXPECT_EQ(VideoInfoOf(connected)->bmiHeader.biWidth, kWidth);
    FreeMediaType(connected);
}

}  // namespace
}  // namespace dshow::test
