/*
 * Implements the scripted video source used by the DirectShow tests, with a capture pin and a
 * still pin that each offer a single RGB24 type. Entering Running starts a streaming thread and
 * entering Stopped joins it. The thread fills each connected pin's pooled sample with the frame's
 * test pattern, time-stamps it and delivers it. The script can end the run with end of stream
 * after a number of frames, or raise EC_ERRORABORT at a given frame count. The frame counter
 * persists across runs, while each pin's sample pool exists only while that pin is connected.
 */
#include "tests/platform/dshow/test_source.h"

#include <chrono>

#include "platform/com/memory.h"
#include "platform/dshow/event_codes.h"

namespace dshow::test {

namespace {

// Frames come at roughly the camera's pace, so that a test's graph sees a stream, not a burst.
constexpr auto kFramePeriod = std::chrono::milliseconds(5);
// Three buffers per pin; when all are held downstream a frame is skipped on that pin rather than
// waited for.
constexpr int kPoolSamples = 3;

}  // namespace

// Builds a complete RGB24 type whose format block is allocated with CoTaskMemAlloc and must be
// released with FreeMediaType. For 320 x 240 the sample size is 320 * 240 * 3 = 230400 bytes and
// the bit rate 320 * 240 * 24 * 10 = 18432000.
AM_MEDIA_TYPE Rgb24Type(LONG width, LONG height) {
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = static_cast<ULONG>(width * height * 3);
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = sizeof(VIDEOINFOHEADER);
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    VIDEOINFOHEADER info{};
    info.AvgTimePerFrame = 1000000;
    info.dwBitRate = static_cast<DWORD>(width * height * 24 * 10);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = KS_BI_RGB;
    info.bmiHeader.biSizeImage = type.lSampleSize;
    *reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat) = info;
    return type;
}

com::ComPtr<TestSource> TestSource::Create(SourceScript script) {
    return com::ComPtr<TestSource>::Attach(new TestSource(script));
}

TestSource::TestSource(SourceScript script)
    : BaseFilter(GUID_NULL),
      script_(script),
      capture_(this, u"Capture", &PIN_CATEGORY_CAPTURE),
      still_(this, u"Still", &PIN_CATEGORY_STILL) {}

TestSource::~TestSource() {
    // The thread reads the script and the pins, so it is stopped and joined before any member is
    // destroyed.
    streaming_ = false;
    if (thread_.joinable()) {
        thread_.join();
    }
}

BasePin* TestSource::PinAt(int index) {
    // Index 0 is the capture pin; any other index gives the still pin.
    return index == 0 ? &capture_ : &still_;
}

IPin* TestSource::CapturePin() {
    return &capture_;
}

IPin* TestSource::StillPin() {
    return &still_;
}

HRESULT TestSource::OnStateChange(FILTER_STATE, FILTER_STATE to) {
    // A thread that returned by itself after end of stream or an error stays joinable until a stop
    // joins it, so entering Running again without a stop starts no new thread. Pausing leaves a
    // running thread alone.
    if (to == State_Running && !thread_.joinable()) {
        streaming_ = true;
        thread_ = std::thread([this] { Stream(); });
    } else if (to == State_Stopped && thread_.joinable()) {
        streaming_ = false;
        thread_.join();
    }
    return S_OK;
}

void TestSource::Stream() {
    for (LONG inRun = 0; streaming_; ++inRun) {
        // A framesPerRun of 0 means no limit; otherwise inRun counts only this run's frames, so
        // each run stops after that many.
        if (script_.framesPerRun != 0 && inRun == script_.framesPerRun) {
            for (SourcePin* pin : {&capture_, &still_}) {
                if (pin->IsConnected()) {
                    pin->DeliverEndOfStream();
                }
            }
            return;
        }
        // framesSent_ is not reset between runs, so failAtFrame is compared with the total sent so
        // far. With failAtFrame 4, frames 0 to 3 go out and the fifth pass raises the error
        // without pushing.
        const LONG frame = framesSent_.load();
        if (frame == script_.failAtFrame) {
            NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
            return;
        }
        // Both pins get the same frame number; each fills a sample from its own pool.
        capture_.Push(frame);
        still_.Push(frame);
        // The count is stored only after the frame is pushed, so a test reading FramesSent sees
        // frames that have already been handed on.
        framesSent_.store(frame + 1);
        std::this_thread::sleep_for(kFramePeriod);
    }
}

TestSource::SourcePin::SourcePin(TestSource* source, std::u16string name, const GUID* category)
    : BaseOutputPin(source, std::move(name), category) {}

HRESULT TestSource::SourcePin::QueryInterface(REFIID iid, void** object) {
    // A null out pointer is left to the base class to deal with.
    if (object != nullptr && iid == IID_IAMStreamConfig) {
        *object = static_cast<IAMStreamConfig*>(this);
        AddRef();
        return S_OK;
    }
    return BaseOutputPin::QueryInterface(iid, object);
}

HRESULT TestSource::SourcePin::GetMediaType(int position, AM_MEDIA_TYPE* type) {
    if (position != 0) {
        // S_FALSE past the one type ends the enumeration; the caller owns the format block of the
        // type it gets.
        return S_FALSE;
    }
    *type = Rgb24Type();
    return S_OK;
}

HRESULT TestSource::SourcePin::CheckMediaType(const AM_MEDIA_TYPE& type) {
    AM_MEDIA_TYPE offered = Rgb24Type();
    // Only an exact match with the offered type is accepted; the temporary's format block is freed
    // either way.
    const bool same = MediaTypesEqual(type, offered);
    FreeMediaType(offered);
    return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestSource::SourcePin::SetFormat(AM_MEDIA_TYPE* type) {
    // Only checks the type; nothing is stored, since the pin has just one format.
    return type != nullptr && CheckMediaType(*type) == S_OK ? S_OK : VFW_E_INVALIDMEDIATYPE;
}

HRESULT TestSource::SourcePin::GetFormat(AM_MEDIA_TYPE** type) {
    if (type == nullptr) {
        return E_POINTER;
    }
    AM_MEDIA_TYPE offered = Rgb24Type();
    *type = CreateMediaType(&offered);
    FreeMediaType(offered);
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT TestSource::SourcePin::GetNumberOfCapabilities(int* count, int* size) {
    *count = 1;
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT TestSource::SourcePin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE*) {
    return index == 0 ? GetFormat(type) : S_FALSE;
}

HRESULT TestSource::SourcePin::CompleteConnect(IPin* peer, const AM_MEDIA_TYPE& type) {
    if (HRESULT result = BaseOutputPin::CompleteConnect(peer, type); FAILED(result)) {
        return result;
    }
    // The pool is sized from the negotiated type's sample size and is made only once the base
    // class has accepted the connection.
    pool_ = SamplePool::Create(kPoolSamples, static_cast<LONG>(type.lSampleSize));
    return S_OK;
}

void TestSource::SourcePin::BreakConnect() {
    // The pool is dropped before the base class tears the connection down.
    pool_.reset();
    BaseOutputPin::BreakConnect();
}

void TestSource::SourcePin::Push(LONG frame) {
    if (!IsConnected()) {
        return;
    }
    auto sample = com::ComPtr<IMediaSample>::Attach(pool_->Take());
    if (!sample) {
        // A missing sample means this frame is dropped on this pin, not delayed.
        return;  // every buffer is still held downstream
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG stride = kWidth * 3;
    for (LONG row = 0; row < kHeight; ++row) {
        for (LONG x = 0; x < kWidth; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                data[row * stride + x * 3 + channel] = PatternByte(frame, x, row, channel);
            }
        }
    }
    sample->SetActualDataLength(stride * kHeight);
    // Time stamps follow the frame number, each frame spanning 1000000 units: frame 2 runs from
    // 2000000 to 3000000.
    REFERENCE_TIME start = frame * 1000000LL;
    REFERENCE_TIME end = start + 1000000LL;
    sample->SetTime(&start, &end);
    sample->SetSyncPoint(TRUE);
    Deliver(sample.Get());
}

}  // namespace dshow::test
