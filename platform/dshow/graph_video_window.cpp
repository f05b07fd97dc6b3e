// The graph's video window is the window of the video renderer it holds; each call goes to the
// renderer in the graph at that moment.
#include "platform/dshow/filter_graph.h"

namespace dshow {

// Walks members_ under lock_ in stored order and returns the first filter that answers
// IID_IVideoWindow. If two filters in the graph both answer, the earlier member always wins. Null
// when none does.
com::ComPtr<IVideoWindow> FilterGraph::Renderer() {
    std::lock_guard hold(lock_);
    for (const Member& member : members_) {
        com::ComPtr<IVideoWindow> window;
        if (SUCCEEDED(member.filter.As(IID_IVideoWindow, &window))) {
            return window;
        }
    }
    return nullptr;
}

#define FORWARD_TO_RENDERER(call)                      \
    do {                                               \
        com::ComPtr<IVideoWindow> window = Renderer(); \
        if (!window) {                                 \
            return E_NOINTERFACE;                      \
        }                                              \
        return window->call;                           \
    } while (false)

HRESULT FilterGraph::put_Owner(OAHWND owner) {
    FORWARD_TO_RENDERER(put_Owner(owner));
}

HRESULT FilterGraph::get_Owner(OAHWND* owner) {
    FORWARD_TO_RENDERER(get_Owner(owner));
}

HRESULT FilterGraph::put_WindowStyle(LONG style) {
    FORWARD_TO_RENDERER(put_WindowStyle(style));
}

HRESULT FilterGraph::get_WindowStyle(LONG* style) {
    FORWARD_TO_RENDERER(get_WindowStyle(style));
}

HRESULT FilterGraph::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
    FORWARD_TO_RENDERER(SetWindowPosition(left, top, width, height));
}

HRESULT FilterGraph::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
    FORWARD_TO_RENDERER(GetWindowPosition(left, top, width, height));
}

HRESULT FilterGraph::put_Visible(LONG visible) {
    FORWARD_TO_RENDERER(put_Visible(visible));
}

HRESULT FilterGraph::get_Visible(LONG* visible) {
    FORWARD_TO_RENDERER(get_Visible(visible));
}

#undef FORWARD_TO_RENDERER

}  // namespace dshow
