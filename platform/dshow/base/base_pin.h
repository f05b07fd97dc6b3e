// The parts of a pin that do not depend on its direction: the connection (peer and media type),
// the types it offers, its name and, for a pin that has one, its category, which the capture
// graph builder reads through the pin's IKsPropertySet (AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY).
// Connections change only while the filter is stopped.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/ks_property_set.h"

namespace dshow {

class BasePin : public IPin, public IKsPropertySet {
  public:
    // The filter owns the pin; a null category gives a pin without IKsPropertySet.
    BasePin(BaseFilter* filter, PIN_DIRECTION direction, std::u16string name,
            const GUID* category = nullptr);
    virtual ~BasePin();
    BasePin(const BasePin&) = delete;
    BasePin& operator=(const BasePin&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT QueryId(LPWSTR* id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    HRESULT Set(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                DWORD dataLength) override;
    HRESULT Get(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                DWORD dataLength, DWORD* bytesReturned) override;
    HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* typeSupport) override;

    // The `position`th type the pin offers, copied into *type; S_FALSE past the last.
    virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type);
    // S_OK when the pin takes `type`.
    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) = 0;

    bool IsConnected() const { return static_cast<bool>(peer_); }
    IPin* Peer() const { return peer_.Get(); }
    const AM_MEDIA_TYPE& ConnectedType() const { return type_; }
    BaseFilter* Filter() const { return filter_; }
    const std::u16string& Name() const { return name_; }

  protected:
    // Called once `type` is agreed and before the connection is made; a failure refuses it.
    virtual HRESULT CompleteConnect(IPin* peer, const AM_MEDIA_TYPE& type);
    // Called when the connection goes.
    virtual void BreakConnect();
    // Records the connection after CompleteConnect accepted it.
    HRESULT SetConnection(IPin* peer, const AM_MEDIA_TYPE& type);
    HRESULT RequireStopped() const;

  private:
    BaseFilter* filter_;
    PIN_DIRECTION direction_;
    std::u16string name_;
    std::optional<GUID> category_;
    com::ComPtr<IPin> peer_;
    AM_MEDIA_TYPE type_{};
};

}  // namespace dshow
