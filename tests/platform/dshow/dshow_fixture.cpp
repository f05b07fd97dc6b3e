/*
 * Helpers shared by the DirectShow tests. They poll with a deadline, set up a sample grabber for
 * RGB32, copy the grabber's current frame out, and check that frame against the test source's
 * pattern. They also look up pins, list a graph's filters and drain its events. Failures are
 * reported with EXPECT so that a caller still gets an empty result it can test.
 */
#include "tests/platform/dshow/dshow_fixture.h"

#include <thread>

#include "platform/dshow/pin_search.h"
#include "platform/dshow/sample_grabber.h"
#include "tests/platform/dshow/test_source.h"

namespace dshow::test {

bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // `ready` is tried before the clock is read, so a condition that already holds returns at
    // once. The polling interval is 5 ms.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

com::ComPtr<IBaseFilter> MakeRgb32Grabber() {
    com::ComPtr<IBaseFilter> filter;
    EXPECT_EQ(CreateSampleGrabber(nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
    // The accepted type names only video and RGB32, with no format, so a picture of any size
    // connects.
    com::ComPtr<ISampleGrabber> grabber = GrabberOf(filter.Get());
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB32;
    EXPECT_EQ(grabber->SetMediaType(&type), S_OK);
    // Not one-shot and buffering samples, so the grabber keeps the latest frame while the graph
    // runs.
    EXPECT_EQ(grabber->SetOneShot(FALSE), S_OK);
    EXPECT_EQ(grabber->SetBufferSamples(TRUE), S_OK);
    return filter;
}

com::ComPtr<ISampleGrabber> GrabberOf(IBaseFilter* filter) {
    com::ComPtr<ISampleGrabber> grabber;
    EXPECT_EQ(filter->QueryInterface(IID_ISampleGrabber, grabber.PutVoid()), S_OK);
    return grabber;
}

std::vector<BYTE> ReadCurrentFrame(ISampleGrabber* grabber) {
    LONG size = 0;
    if (!WaitUntil(
            [&] { return SUCCEEDED(grabber->GetCurrentBuffer(&size, nullptr)) && size > 0; })) {
        return {};
    }
    std::vector<BYTE> frame(size);
    // The interface takes the buffer as LONG*. `size` tells the grabber how much room there is and
    // comes back as the bytes copied.
    if (FAILED(grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(frame.data())))) {
        return {};
    }
    // Trimmed in case the second copy was smaller than the first size reported.
    frame.resize(size);
    return frame;
}

LONG FrameNumberOf(const std::vector<BYTE>& frame) {
    // Only a 640 x 480 frame at 4 bytes per pixel (1228800 bytes) can hold the pattern.
    if (frame.size() != static_cast<std::size_t>(kWidth * kHeight * 4)) {
        return -1;
    }
    const LONG number = frame[0];  // the pattern's frame term at pixel (0, 0), blue
    for (LONG row = 0; row < kHeight; ++row) {
        for (LONG x = 0; x < kWidth; ++x) {
            const BYTE* pixel = &frame[(row * kWidth + x) * 4];
            for (int channel = 0; channel < 3; ++channel) {
                if (pixel[channel] != PatternByte(number, x, row, channel)) {
                    return -1;
                }
            }
            // The fourth byte of every pixel must be 0, as the converter writes it.
            if (pixel[3] != 0) {
                return -1;
            }
        }
    }
    return number;
}

com::ComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION direction, int index) {
    com::ComPtr<IPin> pin;
    // Any failure is ignored, and the returned pointer stays empty.
    FindMatchingPin(filter, direction, nullptr, nullptr, false, index, pin.Put());
    return pin;
}

std::vector<com::ComPtr<IBaseFilter>> FiltersIn(IFilterGraph* graph) {
    std::vector<com::ComPtr<IBaseFilter>> filters;
    com::ComPtr<IEnumFilters> all;
    EXPECT_EQ(graph->EnumFilters(all.Put()), S_OK);
    IBaseFilter* filter = nullptr;
    while (all->Next(1, &filter, nullptr) == S_OK) {
        // Attach takes over the reference that Next handed out, so nothing leaks.
        filters.push_back(com::ComPtr<IBaseFilter>::Attach(filter));
    }
    return filters;
}

std::vector<LONG> DrainEvents(IMediaEventEx* events) {
    std::vector<LONG> codes;
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
    // A timeout of 0 takes only the events already queued, without waiting. Each event's
    // parameters are freed once its code is copied.
    while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        codes.push_back(code);
        events->FreeEventParams(code, param1, param2);
    }
    return codes;
}

}  // namespace dshow::test
