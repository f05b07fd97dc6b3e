// The video renderer, headless until the window platform exists: it takes RGB video, counts the
// frames it was given, keeps the last one (by reference, released when the graph stops) and holds
// the state of its video window (owner, style, position, visibility).
#pragma once

#include <mutex>

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/renderer_pin.h"

namespace dshow {

HRESULT CreateVideoRenderer(IUnknown* outer, REFIID iid, void** object);

class VideoRenderer final : public BaseFilter, public IVideoWindow {
  public:
    VideoRenderer();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    int PinCount() override { return 1; }
    BasePin* PinAt(int) override { return &input_; }

    HRESULT put_Owner(OAHWND owner) override;
    HRESULT get_Owner(OAHWND* owner) override;
    HRESULT put_WindowStyle(LONG style) override;
    HRESULT get_WindowStyle(LONG* style) override;
    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
    HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
    HRESULT put_Visible(LONG visible) override;
    HRESULT get_Visible(LONG* visible) override;

    // Frames drawn since the renderer was created.
    LONG FramesDrawn();
    // The frame on show, with a reference, or null.
    com::ComPtr<IMediaSample> CurrentSample();

  protected:
    HRESULT QueryOtherInterface(REFIID iid, void** object) override;
    HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;

  private:
    class InputPin final : public RendererInputPin {
      public:
        explicit InputPin(VideoRenderer* renderer);
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;

      protected:
        HRESULT OnReceive(IMediaSample* sample) override;
        HRESULT CompleteConnect(IPin* peer, const AM_MEDIA_TYPE& type) override;

      private:
        VideoRenderer* renderer_;
    };

    ~VideoRenderer() override = default;

    InputPin input_;
    std::mutex lock_;  // everything below
    LONG framesDrawn_ = 0;
    com::ComPtr<IMediaSample> current_;
    OAHWND owner_ = 0;
    LONG style_ = 0;
    RECT position_{};
    LONG visible_ = OAFALSE;
};

}  // namespace dshow
