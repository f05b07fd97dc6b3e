// What every filter of the platform shares: its reference count, its state (stopped, paused,
// running; there is no clock, so Run starts at once), the graph it joined and its name there,
// the list of its pins, and the way to notify the graph of an event.
//
// A derived filter owns its pins as members and lists them through PinCount/PinAt; a pin's
// references are the filter's. It reacts to state changes in OnStateChange.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/com/object_count.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/graph_interfaces.h"

namespace dshow {

class BasePin;

class BaseFilter : public IBaseFilter {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD timeout, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT QueryVendorInfo(LPWSTR* info) override;

    virtual int PinCount() = 0;
    virtual BasePin* PinAt(int index) = 0;

    FILTER_STATE State() const { return state_.load(std::memory_order_acquire); }
    // Sends an event to the graph the filter is in; S_FALSE outside a graph.
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    // Held by input pins while they take a sample, so that a stop waits for the sample in hand.
    std::mutex& ReceiveLock() { return receiveLock_; }

  protected:
    explicit BaseFilter(const CLSID& clsid);
    ~BaseFilter() override;

    // Interfaces beyond IBaseFilter's: set *object (without AddRef) or return E_NOINTERFACE.
    virtual HRESULT QueryOtherInterface(REFIID iid, void** object);
    // Called after the state changed from `from` to `to`, under the filter's state lock; a
    // failure is returned by the state call (the new state stays). A stop is called after any
    // sample in the input pins' hands has been dealt with.
    virtual HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to);

  private:
    HRESULT ChangeState(FILTER_STATE to);

    com::CountedObject counted_;
    std::atomic<ULONG> references_{1};
    CLSID clsid_;
    std::atomic<FILTER_STATE> state_{State_Stopped};
    std::mutex stateLock_;
    std::mutex receiveLock_;
    std::mutex graphLock_;             // graph_, sink_, name_
    IFilterGraph* graph_ = nullptr;    // no reference: the graph holds the filter
    IMediaEventSink* sink_ = nullptr;  // the same graph's sink, no reference either
    std::u16string name_;
};

}  // namespace dshow
