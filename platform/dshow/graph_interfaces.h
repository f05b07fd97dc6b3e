// The interfaces of the filter graph manager (building, control, events, the video window), of
// the capture graph builder, and the one filters use to notify their graph.
#pragma once

#include "platform/dshow/filter_interfaces.h"

struct IEnumMoniker;  // the device enumerator's result; COM defines it

using OAHWND = LONG_PTR;
using OAEVENT = LONG_PTR;
using OAFilterState = LONG;
constexpr LONG OATRUE = -1;
constexpr LONG OAFALSE = 0;

struct IFilterGraph : IUnknown {
    // A name already in the graph is made unique (VFW_S_DUPLICATE_NAME); a null name gets one.
    virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    // Disconnects the filter's pins first; VFW_E_NOT_STOPPED while the graph is not stopped.
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
    virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
    // Connects exactly these two pins, with no filter in between.
    virtual HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT Reconnect(IPin* pin) = 0;
    // Disconnects one side; the caller disconnects the other.
    virtual HRESULT Disconnect(IPin* pin) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
    // Connects the two pins, directly or through a converter the graph adds.
    virtual HRESULT Connect(IPin* output, IPin* input) = 0;
    // Connects an output pin to a renderer the graph adds.
    virtual HRESULT Render(IPin* output) = 0;
    virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
};

struct IMediaControl : IUnknown {
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    // Pauses, lets the filters reach the paused state, then stops.
    virtual HRESULT StopWhenReady() = 0;
    virtual HRESULT GetState(LONG timeout, OAFilterState* state) = 0;
};

struct IMediaEvent : IUnknown {
    // An event that is signalled while the queue holds events.
    virtual HRESULT GetEventHandle(OAEVENT* event) = 0;
    // Waits up to `timeout` ms (INFINITE: for ever) for the next event; E_ABORT when none came.
    virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) = 0;
    // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT; E_ABORT on time-out.
    virtual HRESULT WaitForCompletion(LONG timeout, LONG* code) = 0;
    virtual HRESULT CancelDefaultHandling(LONG code) = 0;
    virtual HRESULT RestoreDefaultHandling(LONG code) = 0;
    virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

struct IMediaEventEx : IMediaEvent {
    // While a window is set, every event queued posts `message` with wParam 0 and `instanceData`
    // as lParam to it; a null window stops that.
    virtual HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) = 0;
    virtual HRESULT SetNotifyFlags(LONG flags) = 0;
    virtual HRESULT GetNotifyFlags(LONG* flags) = 0;
};

// What filters call on their graph (they find it by QueryInterface of the IFilterGraph they
// joined). Callable from any thread, streaming threads included.
struct IMediaEventSink : IUnknown {
    virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

// The video renderer's window; the graph forwards it to the renderer it holds, and answers
// E_NOINTERFACE while the graph has none.
struct IVideoWindow : IUnknown {
    virtual HRESULT put_Owner(OAHWND owner) = 0;
    virtual HRESULT get_Owner(OAHWND* owner) = 0;
    virtual HRESULT put_WindowStyle(LONG style) = 0;
    virtual HRESULT get_WindowStyle(LONG* style) = 0;
    virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
    virtual HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
    virtual HRESULT put_Visible(LONG visible) = 0;
    virtual HRESULT get_Visible(LONG* visible) = 0;
};

struct ICaptureGraphBuilder2 : IUnknown {
    virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
    virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
    // Looks for `iid` on the pin of `category` (and `type`) of `filter`, then on the filter, then
    // downstream of it. Null category and type: the filter first, then downstream.
    virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter,
                                  REFIID iid, void** object) = 0;
    // Connects the output pin of `category` (and `type`) of `source` through `intermediate`
    // (optional) to `sink`, or to a default renderer when `sink` is null.
    virtual HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                                 IBaseFilter* intermediate, IBaseFilter* sink) = 0;
    // The `index`th pin of `source` in `direction` with that category and type; `unconnected`
    // skips pins that are connected.
    virtual HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category,
                            const GUID* type, BOOL unconnected, int index, IPin** pin) = 0;
};

struct ICreateDevEnum : IUnknown {
    // S_FALSE and a null enumerator when the category is empty.
    virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers,
                                          DWORD flags) = 0;
};
