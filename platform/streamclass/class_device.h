// One device as the port drives it: the class device object on top of the physical device
// object, the minidriver's device extension, its stream descriptor, and the adapter requests of
// the device's life (start, power, removal). Client requests at device level (descriptions,
// intersection, properties, events) are in device_requests.cpp; streams in port_stream.cpp.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/streamclass/client.h"
#include "platform/streamclass/srb.h"
#include "platform/streamclass/strmini.h"

namespace streamclass::detail {

class EventRecord;
class PortDevice;

// The registration values a minidriver gave StreamClassRegisterAdapter, kept in its driver
// object's class extension.
struct ClassDriverExtension {
    HW_INITIALIZATION_DATA hwInitData;
};

// The class device object's own extension: the way back from a device object to the port.
struct ClassDeviceExtension {
    ULONG signature;
    PortDevice* device;
};

constexpr ULONG kClassDeviceSignature = 0x53534C43;  // "CLSS"

ClassDriverExtension* GetClassDriverExtension(DRIVER_OBJECT* driverObject);
// The port's device behind a class device object, or nullptr.
PortDevice* FromClassDevice(DEVICE_OBJECT* deviceObject);
// The device that owns a minidriver device extension, or nullptr.
std::shared_ptr<PortDevice> FindDevice(PVOID hwDeviceExtension);
// The device attached over a physical device object, or nullptr.
std::shared_ptr<PortDevice> FindDeviceOnPhysicalDevice(DEVICE_OBJECT* physicalDeviceObject);

class PortDevice : public std::enable_shared_from_this<PortDevice> {
  public:
    // AddDevice: the class device object over `physicalDeviceObject` and the zeroed minidriver
    // extension. The device is registered with the port until it is deleted.
    static NTSTATUS Create(DRIVER_OBJECT* driverObject, DEVICE_OBJECT* physicalDeviceObject);

    PortDevice(const PortDevice&) = delete;
    PortDevice& operator=(const PortDevice&) = delete;
    ~PortDevice();

    // Lifecycle (lifecycle in class_device.cpp).
    NTSTATUS Start();
    // Undoes Create after a failed start.
    void Discard();
    NTSTATUS ChangePowerState(DEVICE_POWER_STATE state);
    NTSTATUS Notify(SRB_COMMAND command);
    NTSTATUS Remove(bool surprise);
    // From the start of removal on.
    bool Removed();
    // Once the class device object is gone.
    bool Deleted();
    // A PnP request the port does not handle: SRB_UNKNOWN_DEVICE_COMMAND with the IRP.
    NTSTATUS SendUnknownCommand(IRP* irp);

    // Sends an adapter request and waits for it; false when it was never completed (see
    // SendSrbAndWait for `cleanup`).
    bool SendAdapterRequest(SrbRecord* record, LateCleanup cleanup = {});
    SrbRecord* AllocateAdapterRequest(SRB_COMMAND command,
                                      HW_STREAM_OBJECT* streamObject = nullptr);

    // Device-level client requests (device_requests.cpp). Each fails with
    // STATUS_DEVICE_NOT_CONNECTED once the device is removed.
    ULONG PinCount();
    NTSTATUS PinDescription(ULONG pin, KsPinDescription* description);
    NTSTATUS PinDataRanges(ULONG pin, std::vector<std::vector<std::uint8_t>>* ranges);
    std::vector<GUID> Categories();
    NTSTATUS DataIntersection(ULONG pin, const KSDATARANGE* range, void* buffer, ULONG size,
                              ULONG* bytesReturned);
    NTSTATUS Property(const KSPROPERTY& property, const void* instance, ULONG instanceSize,
                      void* data, ULONG dataSize, ULONG* bytesReturned);

    // Device events (device_events.cpp).
    NTSTATUS EnableEvent(const KSEVENT& event, std::shared_ptr<EventRecord>* enabled);
    void DisableEvent(const std::shared_ptr<EventRecord>& record);
    void SignalEvents(const GUID& set, ULONG id);
    void SignalEventEntry(KSEVENT_ENTRY* entry);
    void DeleteEventEntry(KSEVENT_ENTRY* entry);

    // Streams: an open stream keeps the class device object alive after removal.
    // Counts a stream of pin `number` as open: STATUS_DEVICE_NOT_CONNECTED once removed,
    // STATUS_DEVICE_BUSY when the pin has as many instances open as its description allows (the
    // minidriver never sees such an open). StreamClosed undoes it, also after a failed open.
    NTSTATUS StreamOpening(ULONG number);
    void StreamClosed(ULONG number);
    // The stream header and the description of stream `number` (nullptr past the last); valid
    // while a stream of the device is open or a device-level call is in progress.
    const HW_STREAM_HEADER& StreamHeader() const { return descriptor_->StreamHeader; }
    const HW_STREAM_INFORMATION* StreamInformation(ULONG number);

    const HW_INITIALIZATION_DATA& HwInitData() const { return hwInitData_; }
    PVOID HwDeviceExtension() const { return hwDeviceExtension_; }
    ULONG StreamDescriptorSize() const { return descriptorSize_; }
    DEVICE_OBJECT* ClassDeviceObject() const { return classDevice_; }
    DEVICE_OBJECT* LowerDevice() const { return lowerDevice_; }
    DEVICE_OBJECT* PhysicalDevice() const { return physicalDevice_; }

  private:
    enum class State { Added, Started, Removing, Removed, Deleted };
    friend class DeviceCall;

    explicit PortDevice(const HW_INITIALIZATION_DATA& hwInitData);
    NTSTATUS QueryStreamDescriptor(ULONG size);
    void Uninitialize();
    void DisableAllEvents();
    // The device interfaces of the topology's categories, for clients in other processes.
    void RegisterInterfaces();
    void DisableInterfaces();
    void Delete();
    // Device-level calls in progress; removal waits for them.
    bool EnterCall();
    void LeaveCall();

    HW_INITIALIZATION_DATA hwInitData_;
    DEVICE_OBJECT* classDevice_ = nullptr;
    DEVICE_OBJECT* lowerDevice_ = nullptr;
    DEVICE_OBJECT* physicalDevice_ = nullptr;
    PVOID hwDeviceExtension_ = nullptr;
    HW_STREAM_DESCRIPTOR* descriptor_ = nullptr;
    ULONG descriptorSize_ = 0;

    std::mutex mutex_;
    std::condition_variable callsDone_;
    State state_ = State::Added;
    ULONG calls_ = 0;
    ULONG openStreams_ = 0;
    std::map<ULONG, ULONG> pinInstances_;  // open streams of each pin
    std::vector<std::shared_ptr<EventRecord>> events_;
    std::vector<UNICODE_STRING> interfaces_;  // names from IoRegisterDeviceInterface
};

// Keeps a device-level call in progress; Entered() is false once the device is removed.
class DeviceCall {
  public:
    explicit DeviceCall(PortDevice& device) : device_(device), entered_(device.EnterCall()) {}
    ~DeviceCall() {
        if (entered_) {
            device_.LeaveCall();
        }
    }
    DeviceCall(const DeviceCall&) = delete;
    DeviceCall& operator=(const DeviceCall&) = delete;
    bool Entered() const { return entered_; }

  private:
    PortDevice& device_;
    bool entered_;
};

}  // namespace streamclass::detail
