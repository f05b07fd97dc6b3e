#include "tests/capturegraph/faulty_graph.h"

#include <atomic>
#include <string_view>

#include "platform/com/builtin_classes.h"
#include "platform/com/object_count.h"
#include "platform/dshow/capture_graph_builder.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/guids.h"

namespace capturegraph_testing {
namespace {

// Read at the moment of each call, not when a wrapper is made, so a later FailNext changes
// wrappers already handed out. Under None every call passes through.
FailingStep failing = FailingStep::None;

// One object serving four of the graph's interfaces. A caller that queries the graph for media
// control, events or the video window gets this object back, not the real one. That is what lets
// Run and put_Owner fail even though they are reached through a separate interface pointer.
class FaultyGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IVideoWindow {
  public:
    // The side interfaces are queried once here, so each forwarding method below calls straight
    // through a stored pointer instead of querying per call.
    explicit FaultyGraph(IGraphBuilder* real) : real_(real) {
        real_->QueryInterface(IID_IMediaControl, control_.PutVoid());
        real_->QueryInterface(IID_IMediaEventEx, events_.PutVoid());
        real_->QueryInterface(IID_IVideoWindow, window_.PutVoid());
    }

    // Each interface this class implements is answered with a cast to the matching base plus an
    // AddRef. IUnknown, IFilterGraph and IGraphBuilder all map to the IGraphBuilder base, and
    // IMediaEvent maps to IMediaEventEx, which derives from it.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IFilterGraph || iid == IID_IGraphBuilder) {
            *object = static_cast<IGraphBuilder*>(this);
        } else if (iid == IID_IMediaControl) {
            *object = static_cast<IMediaControl*>(this);
        } else if (iid == IID_IMediaEvent || iid == IID_IMediaEventEx) {
            *object = static_cast<IMediaEventEx*>(this);
        } else if (iid == IID_IVideoWindow) {
            *object = static_cast<IVideoWindow*>(this);
        } else {
            // Interfaces the wrapper doesn't implement are answered by the real graph, so the
            // caller gets the real object's pointer for them and bypasses the wrapper.
            return real_->QueryInterface(iid, object);
        }
        // The added reference belongs to the caller, as COM's QueryInterface contract requires.
        AddRef();
        return S_OK;
    }
    // The count starts at 1 for the creator (see CreateWrapped) and is atomic so AddRef and
    // Release from different threads don't lose updates.
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        // The private destructor leaves this as the only way the object is destroyed: when the
        // last reference goes.
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // Only the filter named exactly "Video Capture" is refused, and only under AddCaptureFilter.
    // For example, AddFilter(f, u"Video Capture") returns E_FAIL, while any other name, or a null
    // name, reaches the real graph, so the graph's other filters still go in.
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
        if (failing == FailingStep::AddCaptureFilter && name != nullptr &&
            std::u16string_view(name) == u"Video Capture") {
            return E_FAIL;
        }
        return real_->AddFilter(filter, name);
    }
    // Everything from here to the control methods is forwarded unchanged.
    HRESULT RemoveFilter(IBaseFilter* filter) override { return real_->RemoveFilter(filter); }
    HRESULT EnumFilters(IEnumFilters** filters) override { return real_->EnumFilters(filters); }
    HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
        return real_->FindFilterByName(name, filter);
    }
    HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override {
        return real_->ConnectDirect(output, input, type);
    }
    HRESULT Reconnect(IPin* pin) override { return real_->Reconnect(pin); }
    HRESULT Disconnect(IPin* pin) override { return real_->Disconnect(pin); }
    HRESULT SetDefaultSyncSource() override { return real_->SetDefaultSyncSource(); }
    HRESULT Connect(IPin* output, IPin* input) override { return real_->Connect(output, input); }
    HRESULT Render(IPin* output) override { return real_->Render(output); }
    HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override {
        return real_->RenderFile(file, playList);
    }

    // A refused Run never reaches the real control, so the graph is not started. Pause and Stop
    // still pass through, so the caller's cleanup after the failure runs against the real graph.
    HRESULT Run() override { return failing == FailingStep::Run ? E_FAIL : control_->Run(); }
    HRESULT Pause() override { return control_->Pause(); }
    HRESULT Stop() override { return control_->Stop(); }
    HRESULT StopWhenReady() override { return control_->StopWhenReady(); }
    HRESULT GetState(LONG timeout, OAFilterState* state) override {
        return control_->GetState(timeout, state);
    }

    HRESULT GetEventHandle(OAEVENT* event) override { return events_->GetEventHandle(event); }
    HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) override {
        return events_->GetEvent(code, param1, param2, timeout);
    }
    HRESULT WaitForCompletion(LONG timeout, LONG* code) override {
        return events_->WaitForCompletion(timeout, code);
    }
    HRESULT CancelDefaultHandling(LONG code) override {
        return events_->CancelDefaultHandling(code);
    }
    HRESULT RestoreDefaultHandling(LONG code) override {
        return events_->RestoreDefaultHandling(code);
    }
    HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override {
        return events_->FreeEventParams(code, param1, param2);
    }
    HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) override {
        return events_->SetNotifyWindow(window, message, instanceData);
    }
    HRESULT SetNotifyFlags(LONG flags) override { return events_->SetNotifyFlags(flags); }
    HRESULT GetNotifyFlags(LONG* flags) override { return events_->GetNotifyFlags(flags); }

    HRESULT put_Owner(OAHWND owner) override {
        // Only a non-zero owner is refused. For example, put_Owner(hwnd) fails while put_Owner(0)
        // still reaches the real window, so detaching the window during teardown succeeds even
        // after attaching failed.
        return failing == FailingStep::PutOwner && owner != 0 ? E_FAIL : window_->put_Owner(owner);
    }
    HRESULT get_Owner(OAHWND* owner) override { return window_->get_Owner(owner); }
    HRESULT put_WindowStyle(LONG style) override { return window_->put_WindowStyle(style); }
    HRESULT get_WindowStyle(LONG* style) override { return window_->get_WindowStyle(style); }
    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
        return window_->SetWindowPosition(left, top, width, height);
    }
    HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override {
        return window_->GetWindowPosition(left, top, width, height);
    }
    HRESULT put_Visible(LONG visible) override { return window_->put_Visible(visible); }
    HRESULT get_Visible(LONG* visible) override { return window_->get_Visible(visible); }

  private:
    ~FaultyGraph() override = default;

    com::CountedObject counted_;
    std::atomic<ULONG> references_{1};
    com::ComPtr<IGraphBuilder> real_;
    com::ComPtr<IMediaControl> control_;
    com::ComPtr<IMediaEventEx> events_;
    com::ComPtr<IVideoWindow> window_;
};

// Unlike FaultyGraph, this wrapper answers only IUnknown and ICaptureGraphBuilder2 and returns
// E_NOINTERFACE for everything else rather than asking the real builder.
class FaultyBuilder final : public ICaptureGraphBuilder2 {
  public:
    explicit FaultyBuilder(ICaptureGraphBuilder2* real) : real_(real) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_ICaptureGraphBuilder2) {
            *object = static_cast<ICaptureGraphBuilder2*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT SetFiltergraph(IGraphBuilder* graph) override {
        // A refused call never hands the graph to the real builder, so the builder is left without
        // one.
        return failing == FailingStep::SetFiltergraph ? E_FAIL : real_->SetFiltergraph(graph);
    }
    HRESULT GetFiltergraph(IGraphBuilder** graph) override { return real_->GetFiltergraph(graph); }
    HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                          void** object) override {
        return real_->FindInterface(category, type, filter, iid, object);
    }
    HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                         IBaseFilter* intermediate, IBaseFilter* sink) override {
        // Refused for every category, media type and source while the step is selected, not just
        // for one pin.
        return failing == FailingStep::RenderStream
                   ? E_FAIL
                   : real_->RenderStream(category, type, source, intermediate, sink);
    }
    HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category,
                    const GUID* type, BOOL unconnected, int index, IPin** pin) override {
        return real_->FindPin(source, direction, category, type, unconnected, index, pin);
    }

  private:
    ~FaultyBuilder() override = default;

    com::CountedObject counted_;
    std::atomic<ULONG> references_{1};
    com::ComPtr<ICaptureGraphBuilder2> real_;
};

// Builds the real object, wraps it, then returns the requested interface with a single reference
// owned by the caller. Trace on success: the wrapper starts at 1, QueryInterface raises it to 2,
// and the Release below brings it back to 1. If QueryInterface fails, that Release takes the count
// from 1 to 0 and deletes the wrapper.
template <typename Wrapper, typename Interface>
HRESULT CreateWrapped(HRESULT (*create)(IUnknown*, REFIID, void**), const IID& realIid, REFIID iid,
                      void** object) {
    Interface* real = nullptr;
    // A creation failure is passed back as is, and no wrapper is made.
    if (HRESULT made = create(nullptr, realIid, reinterpret_cast<void**>(&real)); FAILED(made)) {
        return made;
    }
    auto* wrapper = new Wrapper(real);
    // Drops the reference create returned; from here the real object is reached only through the
    // wrapper's real_.
    real->Release();
    const HRESULT result = wrapper->QueryInterface(iid, object);
    wrapper->Release();
    return result;
}

// The outer unknown is ignored, so neither wrapper is ever aggregated.
HRESULT CreateGraph(IUnknown* /*outer*/, REFIID iid, void** object) {
    return CreateWrapped<FaultyGraph, IGraphBuilder>(dshow::CreateFilterGraph, IID_IGraphBuilder,
                                                     iid, object);
}

HRESULT CreateBuilder(IUnknown* /*outer*/, REFIID iid, void** object) {
    return CreateWrapped<FaultyBuilder, ICaptureGraphBuilder2>(
        dshow::CreateCaptureGraphBuilder, IID_ICaptureGraphBuilder2, iid, object);
}

}  // namespace

// Stores the step before registering, so the first object created under the new factories already
// sees it. For example, after FailNext(FailingStep::Run) a capture graph builds normally and only
// Run returns E_FAIL.
void FailNext(FailingStep step) {
    failing = step;
    com::RegisterBuiltInClass(CLSID_FilterGraph, CreateGraph);
    com::RegisterBuiltInClass(CLSID_CaptureGraphBuilder2, CreateBuilder);
}

}  // namespace capturegraph_testing
