/*
 * Implements the headless video renderer filter: it answers IVideoWindow beside what BaseFilter
 * gives, and checks and takes frames through its one input pin. The pin accepts RGB24 or RGB32
 * video only and, once connected, sizes the window rectangle to the video. Each sample it receives
 * bumps the frame count and replaces the held sample. The held sample is dropped when the graph
 * stops. The pin callbacks, the stop handler and every IVideoWindow getter and setter share the
 * renderer's fields under lock_.
 */
#include "platform/dshow/video_renderer.h"

#include "platform/dshow/base/create_object.h"

namespace dshow {

HRESULT CreateVideoRenderer(IUnknown* outer, REFIID iid, void** object) {
    return CreateObject<VideoRenderer>(outer, iid, object);
}

// The pin only keeps the renderer pointer here; it reaches the renderer's lock and fields through
// it later, from its callbacks.
VideoRenderer::VideoRenderer() : BaseFilter(CLSID_VideoRenderer), input_(this) {}

HRESULT VideoRenderer::QueryInterface(REFIID iid, void** object) {
    return BaseFilter::QueryInterface(iid, object);
}

ULONG VideoRenderer::AddRef() {
    return BaseFilter::AddRef();
}

ULONG VideoRenderer::Release() {
    return BaseFilter::Release();
}

// IVideoWindow is the only interface added here; every other request gets E_NOINTERFACE.
HRESULT VideoRenderer::QueryOtherInterface(REFIID iid, void** object) {
    if (iid == IID_IVideoWindow) {
        *object = static_cast<IVideoWindow*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

// Only a move to Stopped releases the held sample; pausing or running keeps the last frame and its
// reference.
HRESULT VideoRenderer::OnStateChange(FILTER_STATE, FILTER_STATE to) {
    if (to == State_Stopped) {
        // The frame on show belongs to the upstream filter's pool, which wants it back.
        std::lock_guard hold(lock_);
        current_.Reset();
    }
    return S_OK;
}

LONG VideoRenderer::FramesDrawn() {
    std::lock_guard hold(lock_);
    return framesDrawn_;
}

com::ComPtr<IMediaSample> VideoRenderer::CurrentSample() {
    std::lock_guard hold(lock_);
    return current_;
}

VideoRenderer::InputPin::InputPin(VideoRenderer* renderer)
    : RendererInputPin(renderer, u"Input"), renderer_(renderer) {}

// A negative height is let through, as it marks a top-down bitmap, but zero is refused. Subtype
// and bit depth must agree: RGB32 with biBitCount 24 is rejected.
HRESULT VideoRenderer::InputPin::CheckMediaType(const AM_MEDIA_TYPE& type) {
    const VIDEOINFOHEADER* info = VideoInfoOf(type);
    if (!(type.majortype == MEDIATYPE_Video) || info == nullptr || info->bmiHeader.biWidth <= 0 ||
        info->bmiHeader.biHeight == 0) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    const bool rgb24 = type.subtype == MEDIASUBTYPE_RGB24 && info->bmiHeader.biBitCount == 24;
    const bool rgb32 = type.subtype == MEDIASUBTYPE_RGB32 && info->bmiHeader.biBitCount == 32;
    return rgb24 || rgb32 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// A top-down type of 640 by -480 gives the rectangle {0, 0, 640, 480}, since the sign of the
// height is dropped.
HRESULT VideoRenderer::InputPin::CompleteConnect(IPin*, const AM_MEDIA_TYPE& type) {
    // The window takes the size of the video until its owner places it.
    const VIDEOINFOHEADER* info = VideoInfoOf(type);
    std::lock_guard hold(renderer_->lock_);
    const LONG height = info->bmiHeader.biHeight;
    renderer_->position_ = RECT{0, 0, info->bmiHeader.biWidth, height < 0 ? -height : height};
    return S_OK;
}

// Assigning current_ releases the previous sample, so at most one frame is held at a time. The
// count grows for every sample received and is not reset on stop.
HRESULT VideoRenderer::InputPin::OnReceive(IMediaSample* sample) {
    std::lock_guard hold(renderer_->lock_);
    ++renderer_->framesDrawn_;
    renderer_->current_ = com::ComPtr<IMediaSample>(sample);
    return S_OK;
}

HRESULT VideoRenderer::put_Owner(OAHWND owner) {
    std::lock_guard hold(lock_);
    owner_ = owner;
    return S_OK;
}

HRESULT VideoRenderer::get_Owner(OAHWND* owner) {
    if (owner == nullptr) {
        return E_POINTER;
    }
    std::lock_guard hold(lock_);
    *owner = owner_;
    return S_OK;
}

HRESULT VideoRenderer::put_WindowStyle(LONG style) {
    std::lock_guard hold(lock_);
    style_ = style;
    return S_OK;
}

HRESULT VideoRenderer::get_WindowStyle(LONG* style) {
    if (style == nullptr) {
        return E_POINTER;
    }
    std::lock_guard hold(lock_);
    *style = style_;
    return S_OK;
}

// Width and height become right and bottom edges: (10, 20, 300, 200) is stored as {10, 20, 310,
// 220}, and GetWindowPosition subtracts them back out. Zero sizes are allowed.
HRESULT VideoRenderer::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
    if (width < 0 || height < 0) {
        return E_INVALIDARG;
    }
    std::lock_guard hold(lock_);
    position_ = RECT{left, top, left + width, top + height};
    return S_OK;
}

HRESULT VideoRenderer::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
    if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) {
        return E_POINTER;
    }
    std::lock_guard hold(lock_);
    *left = position_.left;
    *top = position_.top;
    *width = position_.right - position_.left;
    *height = position_.bottom - position_.top;
    return S_OK;
}

// Only the two OLE Automation boolean values are stored, so get_Visible always returns one of
// them.
HRESULT VideoRenderer::put_Visible(LONG visible) {
    if (visible != OATRUE && visible != OAFALSE) {
        return E_INVALIDARG;
    }
    std::lock_guard hold(lock_);
    visible_ = visible;
    return S_OK;
}

HRESULT VideoRenderer::get_Visible(LONG* visible) {
    if (visible == nullptr) {
        return E_POINTER;
    }
    std::lock_guard hold(lock_);
    *visible = visible_;
    return S_OK;
}

}  // namespace dshow
