// A stand-in for the proxy's capture filter: the outer unknown that aggregates the handler. It
// offers (or not) an IKsPropertySet that records every request and answers from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/dshow/ks_property_set.h"

struct RecordedRequest {
    GUID set;
    bool get;
    DWORD id;
    std::vector<BYTE> instance;  // as sent
    std::vector<BYTE> data;      // as sent, before a get writes into it

    friend bool operator==(const RecordedRequest&, const RecordedRequest&) = default;
};

class FakeFilter final : public IUnknown {
  public:
    explicit FakeFilter(bool offersPropertySet = true) : offersPropertySet_(offersPropertySet) {}

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }

    ULONG references = 1;
    std::vector<RecordedRequest> requests;
    std::deque<HRESULT> answers;     // one per request; S_OK when empty
    std::vector<BYTE> getReply;      // what a get writes into the caller's buffer

  private:
    class PropertySet final : public IKsPropertySet {
      public:
        explicit PropertySet(FakeFilter* filter) : filter_(filter) {}
        HRESULT QueryInterface(REFIID iid, void** object) override {
            return filter_->QueryInterface(iid, object);
        }
        ULONG AddRef() override { return filter_->AddRef(); }
        ULONG Release() override { return filter_->Release(); }
        HRESULT Set(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                    DWORD dataLength) override;
        HRESULT Get(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                    DWORD dataLength, DWORD* bytesReturned) override;
        HRESULT QuerySupported(REFGUID, DWORD, DWORD*) override { return E_NOTIMPL; }

      private:
        FakeFilter* const filter_;
    };

    HRESULT Record(REFGUID set, bool get, DWORD id, const void* instance, DWORD instanceLength,
                   const void* data, DWORD dataLength);

    const bool offersPropertySet_;
    PropertySet propertySet_{this};
};
