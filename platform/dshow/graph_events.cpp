// The graph's side of events: what filters notify, what the graph does about it by default, and
// the queue the application reads.
#include "platform/dshow/errors.h"
#include "platform/dshow/event_codes.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/window_message_poster.h"

namespace dshow {

namespace {

bool HasDefaultHandling(LONG code) {
    return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_DEVICE_LOST;
}

}  // namespace

void FilterGraph::Queue(const GraphEvent& event) {
    events_.Push(event);
    OAHWND window;
    LONG message;
    LONG_PTR instanceData;
    {
        std::lock_guard hold(notifyLock_);
        if (notifyWindow_ == 0 || (notifyFlags_ & AM_MEDIAEVENT_NONOTIFY) != 0) {
            return;
        }
        window = notifyWindow_;
        message = notifyMessage_;
        instanceData = notifyInstanceData_;
    }
    PostWindowMessage(window, static_cast<UINT>(message), 0, instanceData);
}

HRESULT FilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
    bool ownHandling;
    {
        std::lock_guard hold(notifyLock_);
        ownHandling = HasDefaultHandling(code) && !ownHandlingCancelled_.contains(code);
        if (ownHandling && code == EC_COMPLETE) {
            // The application hears of completion once, when the last renderer is done; a
            // renderer that says so twice is still one renderer.
            const std::size_t before = renderersDone_.size();
            renderersDone_.insert(param2);
            if (renderersDone_.size() == before || renderersDone_.size() != renderers_) {
                return S_OK;
            }
            param1 = S_OK;
            param2 = 0;
        }
    }
    Queue(GraphEvent{code, param1, param2});
    const bool deviceGone = code == EC_DEVICE_LOST && param2 == 0;
    if (ownHandling && (code == EC_ERRORABORT || deviceGone)) {
        // The notifying thread may be the streaming thread the stop has to wait for.
        StopInBackground();
    }
    return S_OK;
}

HRESULT FilterGraph::GetEventHandle(OAEVENT* event) {
    // There is no waitable handle on this platform yet; SetNotifyWindow is the way to be told.
    if (event != nullptr) {
        *event = 0;
    }
    return E_NOTIMPL;
}

HRESULT FilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) {
    if (code == nullptr || param1 == nullptr || param2 == nullptr) {
        return E_POINTER;
    }
    GraphEvent event{};
    if (!events_.Take(timeout, &event)) {
        *code = 0;
        *param1 = 0;
        *param2 = 0;
        return E_ABORT;
    }
    *code = event.code;
    *param1 = event.param1;
    *param2 = event.param2;
    return S_OK;
}

HRESULT FilterGraph::WaitForCompletion(LONG timeout, LONG* code) {
    if (code == nullptr) {
        return E_POINTER;
    }
    *code = 0;
    {
        std::lock_guard hold(lock_);
        if (state_ != State_Running) {
            return VFW_E_WRONG_STATE;
        }
    }
    GraphEvent event{};
    if (!events_.TakeFirstOf({EC_COMPLETE, EC_ERRORABORT, EC_USERABORT}, timeout, &event)) {
        return E_ABORT;
    }
    *code = event.code;
    return S_OK;
}

HRESULT FilterGraph::CancelDefaultHandling(LONG code) {
    if (!HasDefaultHandling(code)) {
        return S_FALSE;
    }
    std::lock_guard hold(notifyLock_);
    ownHandlingCancelled_.insert(code);
    return S_OK;
}

HRESULT FilterGraph::RestoreDefaultHandling(LONG code) {
    if (!HasDefaultHandling(code)) {
        return S_FALSE;
    }
    std::lock_guard hold(notifyLock_);
    ownHandlingCancelled_.erase(code);
    return S_OK;
}

HRESULT FilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) {
    // No event of this platform carries an allocated parameter.
    return S_OK;
}

HRESULT FilterGraph::SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) {
    std::lock_guard hold(notifyLock_);
    notifyWindow_ = window;
    notifyMessage_ = message;
    notifyInstanceData_ = instanceData;
    return S_OK;
}

HRESULT FilterGraph::SetNotifyFlags(LONG flags) {
    if (flags != 0 && flags != AM_MEDIAEVENT_NONOTIFY) {
        return E_INVALIDARG;
    }
    std::lock_guard hold(notifyLock_);
    notifyFlags_ = flags;
    return S_OK;
}

HRESULT FilterGraph::GetNotifyFlags(LONG* flags) {
    if (flags == nullptr) {
        return E_POINTER;
    }
    std::lock_guard hold(notifyLock_);
    *flags = notifyFlags_;
    return S_OK;
}

}  // namespace dshow
