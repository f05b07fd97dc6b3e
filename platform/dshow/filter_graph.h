// The filter graph manager: holds the filters under unique names, connects their pins (adding a
// colour converter or a renderer where asked), moves them all between states, keeps the event
// queue for the application, and forwards the video window to the renderer it holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/builtin_classes.h"
#include "platform/com/object_count.h"
#include "platform/dshow/event_queue.h"
#include "platform/dshow/graph_interfaces.h"

namespace dshow {

HRESULT CreateFilterGraph(IUnknown* outer, REFIID iid, void** object);

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IMediaEventSink,
                          public IVideoWindow {
  public:
    FilterGraph();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IFilterGraph, IGraphBuilder (filter_graph.cpp, graph_connect.cpp)
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    HRESULT RemoveFilter(IBaseFilter* filter) override;
    HRESULT EnumFilters(IEnumFilters** filters) override;
    HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
    HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override;
    HRESULT Reconnect(IPin* pin) override;
    HRESULT Disconnect(IPin* pin) override;
    HRESULT SetDefaultSyncSource() override;
    HRESULT Connect(IPin* output, IPin* input) override;
    HRESULT Render(IPin* output) override;
    HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override;

    // IMediaControl (graph_control.cpp)
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT StopWhenReady() override;
    HRESULT GetState(LONG timeout, OAFilterState* state) override;

    // IMediaEventEx, IMediaEventSink (graph_events.cpp)
    HRESULT GetEventHandle(OAEVENT* event) override;
    HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) override;
    HRESULT WaitForCompletion(LONG timeout, LONG* code) override;
    HRESULT CancelDefaultHandling(LONG code) override;
    HRESULT RestoreDefaultHandling(LONG code) override;
    HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
    HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) override;
    HRESULT SetNotifyFlags(LONG flags) override;
    HRESULT GetNotifyFlags(LONG* flags) override;
    HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

    // IVideoWindow (graph_video_window.cpp)
    HRESULT put_Owner(OAHWND owner) override;
    HRESULT get_Owner(OAHWND* owner) override;
    HRESULT put_WindowStyle(LONG style) override;
    HRESULT get_WindowStyle(LONG* style) override;
    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
    HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
    HRESULT put_Visible(LONG visible) override;
    HRESULT get_Visible(LONG* visible) override;

  private:
    struct Member {
        com::ComPtr<IBaseFilter> filter;
        std::u16string name;
    };

    ~FilterGraph() override;

    // Membership (filter_graph.cpp)
    bool Contains(IBaseFilter* filter);
    HRESULT CheckPinInGraph(IPin* pin);
    std::u16string UniqueName(LPCWSTR wanted);
    void DisconnectAll(IBaseFilter* filter);

    // Connection (graph_connect.cpp)
    HRESULT ConnectThroughConverter(IPin* output, IPin* input);
    HRESULT AddNew(com::CreateFunction create, LPCWSTR name, com::ComPtr<IBaseFilter>* filter);

    // State (graph_control.cpp)
    std::vector<IBaseFilter*> DownstreamFirst();
    HRESULT ChangeState(FILTER_STATE to);
    std::size_t CountRenderers();
    void StopInBackground();
    void StopperLoop();

    // Events (graph_events.cpp)
    void Queue(const GraphEvent& event);

    com::ComPtr<IVideoWindow> Renderer();

    com::CountedObject counted_;
    std::atomic<ULONG> references_{1};

    // Building and state changes; recursive because Render and Connect build on AddFilter.
    std::recursive_mutex lock_;
    std::vector<Member> members_;
    FILTER_STATE state_ = State_Stopped;

    EventQueue events_;
    std::mutex notifyLock_;  // everything below up to the stopper
    std::set<LONG> ownHandlingCancelled_;
    std::size_t renderers_ = 0;         // renderers in the graph at the start of the run
    std::set<LONG_PTR> renderersDone_;  // those that reported the end of their stream
    OAHWND notifyWindow_ = 0;
    LONG notifyMessage_ = 0;
    LONG_PTR notifyInstanceData_ = 0;
    LONG notifyFlags_ = 0;

    // Stops after an error notified by a filter: never on the notifying (streaming) thread,
    // which the stop may have to wait for.
    std::mutex stopperLock_;
    std::condition_variable stopperWake_;
    bool stopWanted_ = false;
    bool stopperQuits_ = false;
    std::thread stopper_;
};

}  // namespace dshow
