// A capture device for the tests: a capture pin and a still pin, each offering the camera's
// 24-bit RGB 640 x 480 format and answering its category, pushing numbered frames from a thread
// of its own while the filter runs.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/base_output_pin.h"
#include "platform/dshow/base/sample_pool.h"
#include "platform/dshow/device_interfaces.h"

namespace dshow::test {

constexpr LONG kWidth = 640;
constexpr LONG kHeight = 480;

// The byte the source writes for channel `channel` (0 blue, 1 green, 2 red) of pixel (x, row)
// of frame `frame`; rows are counted in buffer order (bottom-up).
inline BYTE PatternByte(LONG frame, LONG x, LONG row, int channel) {
    return static_cast<BYTE>(frame + x * 3 + row * 5 + channel * 11);
}

// The 24-bit RGB type of the pins (a VideoInfo block of its own, for FreeMediaType).
AM_MEDIA_TYPE Rgb24Type(LONG width = kWidth, LONG height = kHeight);

struct SourceScript {
    // After this many frames the source ends its streams (EndOfStream); 0: never.
    LONG framesPerRun = 0;
    // At this frame the source notifies EC_ERRORABORT with E_FAIL and stops sending; -1: never.
    LONG failAtFrame = -1;
};

class TestSource final : public BaseFilter {
  public:
    static com::ComPtr<TestSource> Create(SourceScript script = {});

    int PinCount() override { return 2; }
    BasePin* PinAt(int index) override;

    IPin* CapturePin();
    IPin* StillPin();
    // Frames pushed since the filter was created.
    LONG FramesSent() const { return framesSent_.load(); }

  protected:
    HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;

  private:
    class SourcePin final : public BaseOutputPin, public IAMStreamConfig {
      public:
        SourcePin(TestSource* source, std::u16string name, const GUID* category);

        HRESULT QueryInterface(REFIID iid, void** object) override;
        ULONG AddRef() override { return BaseOutputPin::AddRef(); }
        ULONG Release() override { return BaseOutputPin::Release(); }

        HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;

        HRESULT SetFormat(AM_MEDIA_TYPE* type) override;
        HRESULT GetFormat(AM_MEDIA_TYPE** type) override;
        HRESULT GetNumberOfCapabilities(int* count, int* size) override;
        HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

        void Push(LONG frame);

      protected:
        HRESULT CompleteConnect(IPin* peer, const AM_MEDIA_TYPE& type) override;
        void BreakConnect() override;

      private:
        std::shared_ptr<SamplePool> pool_;
    };

    explicit TestSource(SourceScript script);
    ~TestSource() override;
    void Stream();

    SourceScript script_;
    SourcePin capture_;
    SourcePin still_;
    std::atomic<bool> streaming_{false};
    std::atomic<LONG> framesSent_{0};
    std::thread thread_;
};

}  // namespace dshow::test
