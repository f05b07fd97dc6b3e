/*
 * Drives one device through its life in the stream-class port: creation over a physical device
 * object, start by a sequence of adapter requests, power and pass-through PnP requests, removal
 * and deletion. It also counts device-level calls and open streams. Devices sit in the port's
 * shared list under the port mutex, and the lookups scan that list. Each PortDevice's own mutex
 * guards its state and counters. Start must follow Create. Remove waits for calls in progress and
 * deletes the device only when no stream is open; otherwise the last StreamClosed deletes it.
 */
#include "platform/streamclass/class_device.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/kernel/device_interface.h"
#include "platform/kernel/fault.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl.h"
#include "platform/streamclass/port.h"
#include "platform/streamclass/port_state.h"

namespace streamclass::detail {

// ---- lookups ------------------------------------------------------------------------------------

PortDevice* FromClassDevice(DEVICE_OBJECT* deviceObject) {
    // A device object whose extension lacks the class signature yields nullptr rather than a stray
    // pointer.
    auto* extension = static_cast<ClassDeviceExtension*>(deviceObject->DeviceExtension);
    if (extension == nullptr || extension->signature != kClassDeviceSignature) {
        return nullptr;
    }
    return extension->device;
}

// The shared_ptr returned keeps the device alive after the port lock is released; the oldest match
// wins.
std::shared_ptr<PortDevice> FindDevice(PVOID hwDeviceExtension) {
    PortState& port = Port();
    std::lock_guard lock(port.mutex);
    for (const auto& device : port.devices) {
        if (device->HwDeviceExtension() == hwDeviceExtension) {
            return device;
        }
    }
    return nullptr;
}

std::shared_ptr<PortDevice> FindDeviceOnPhysicalDevice(DEVICE_OBJECT* physicalDeviceObject) {
    PortState& port = Port();
    std::lock_guard lock(port.mutex);
    // The newest first: a removed device whose pins are still open may sit on the same stack.
    for (auto device = port.devices.rbegin(); device != port.devices.rend(); ++device) {
        if ((*device)->PhysicalDevice() == physicalDeviceObject) {
            return *device;
        }
    }
    return nullptr;
}

// ---- creation -----------------------------------------------------------------------------------

PortDevice::PortDevice(const HW_INITIALIZATION_DATA& hwInitData) : hwInitData_(hwInitData) {}

PortDevice::~PortDevice() = default;

NTSTATUS PortDevice::Create(DRIVER_OBJECT* driverObject, DEVICE_OBJECT* physicalDeviceObject) {
    ClassDriverExtension* driverExtension = GetClassDriverExtension(driverObject);
    if (driverExtension == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Until the push_back below, this pointer is the only owner, so every early return destroys
    // the device unregistered.
    std::shared_ptr<PortDevice> device(new PortDevice(driverExtension->hwInitData));

    DEVICE_OBJECT* classDevice = nullptr;
    // The extension is sized for ClassDeviceExtension so FromClassDevice can map the object back
    // to this device.
    NTSTATUS status = IoCreateDevice(driverObject, sizeof(ClassDeviceExtension), nullptr,
                                     FILE_DEVICE_KS, 0, FALSE, &classDevice);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Never a zero-byte block: the extension's address names the device in notifications.
    const ULONG extensionSize = std::max<ULONG>(device->hwInitData_.DeviceExtensionSize, 1);
    PVOID hwDeviceExtension = ExAllocatePool(NonPagedPool, extensionSize);
    if (hwDeviceExtension == nullptr) {
        IoDeleteDevice(classDevice);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(hwDeviceExtension, 0, extensionSize);

    auto* classExtension = static_cast<ClassDeviceExtension*>(classDevice->DeviceExtension);
    classExtension->signature = kClassDeviceSignature;
    classExtension->device = device.get();
    device->classDevice_ = classDevice;
    device->physicalDevice_ = physicalDeviceObject;
    device->hwDeviceExtension_ = hwDeviceExtension;
    // Start hands the minidriver this attached-to object as PhysicalDeviceObject and the original
    // as RealPhysicalDeviceObject.
    device->lowerDevice_ = IoAttachDeviceToDeviceStack(classDevice, physicalDeviceObject);

    PortState& port = Port();
    std::lock_guard lock(port.mutex);
    // Registered only once fully built; the state stays Added until Start succeeds.
    port.devices.push_back(std::move(device));
    return STATUS_SUCCESS;
}

// ---- adapter requests ---------------------------------------------------------------------------

SrbRecord* PortDevice::AllocateAdapterRequest(SRB_COMMAND command, HW_STREAM_OBJECT* streamObject) {
    // Every adapter request is a Device-kind SRB carrying the minidriver extension and the
    // per-request extension size given at registration.
    return AllocateSrb(SrbKind::Device, command, hwDeviceExtension_,
                       hwInitData_.PerRequestExtensionSize, streamObject);
}

bool PortDevice::SendAdapterRequest(SrbRecord* record, LateCleanup cleanup) {
    return SendSrbAndWait(record, hwInitData_.HwReceivePacket, std::move(cleanup));
}

// Runs SRB_INITIALIZE_DEVICE, then SRB_GET_STREAM_INFO sized by what the minidriver reported, then
// SRB_INITIALIZATION_COMPLETE. Only after these is the state Started, so EnterCall and
// StreamOpening refuse callers before that.
NTSTATUS PortDevice::Start() {
    SrbRecord* record = AllocateAdapterRequest(SRB_INITIALIZE_DEVICE);
    PORT_CONFIGURATION_INFORMATION& config = record->parameters.config;
    config.SizeOfThisPacket = sizeof(PORT_CONFIGURATION_INFORMATION);
    config.HwDeviceExtension = hwDeviceExtension_;
    config.ClassDeviceObject = classDevice_;
    config.PhysicalDeviceObject = lowerDevice_;
    config.RealPhysicalDeviceObject = physicalDevice_;
    config.NumberOfAccessRanges = 0;
    record->srb.CommandData.ConfigInfo = &config;
    if (!SendAdapterRequest(record)) {
        return STATUS_IO_TIMEOUT;
    }
    NTSTATUS status = record->srb.Status;
    // Read before FreeSrb because the configuration lives inside the record.
    const ULONG descriptorSize = config.StreamDescriptorSize;
    FreeSrb(record);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    status = QueryStreamDescriptor(descriptorSize);
    if (!NT_SUCCESS(status)) {
        // A failed descriptor query undoes the minidriver's initialization; the state stays Added.
        Uninitialize();
        return status;
    }

    // Its status does not stop the device: a minidriver may run on without what it asks for here.
    record = AllocateAdapterRequest(SRB_INITIALIZATION_COMPLETE);
    if (SendAdapterRequest(record)) {
        FreeSrb(record);
    }

    {
        std::lock_guard lock(mutex_);
        state_ = State::Started;
    }
    // Interfaces appear only after the state is Started, so outside clients find a usable device.
    RegisterInterfaces();
    return STATUS_SUCCESS;
}

// Registers one interface per topology category on the physical device, skipping any that fail;
// the links are kept for DisableInterfaces.
void PortDevice::RegisterInterfaces() {
    const KSTOPOLOGY* topology = StreamHeader().Topology;
    if (topology == nullptr || topology->Categories == nullptr) {
        return;
    }
    for (ULONG i = 0; i < topology->CategoriesCount; ++i) {
        UNICODE_STRING link{};
        // A device without an interface still serves clients in its own process.
        if (NT_SUCCESS(IoRegisterDeviceInterface(physicalDevice_, &topology->Categories[i], nullptr,
                                                 &link))) {
            IoSetDeviceInterfaceState(&link, TRUE);
            interfaces_.push_back(link);
        }
    }
}

void PortDevice::DisableInterfaces() {
    for (UNICODE_STRING& link : interfaces_) {
        IoSetDeviceInterfaceState(&link, FALSE);
        RtlFreeUnicodeString(&link);
    }
    // Cleared so a second call does nothing.
    interfaces_.clear();
}

NTSTATUS PortDevice::QueryStreamDescriptor(ULONG size) {
    // A buffer smaller than the header could not hold even the stream count.
    if (size < sizeof(HW_STREAM_HEADER)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* descriptor = static_cast<HW_STREAM_DESCRIPTOR*>(ExAllocatePool(NonPagedPool, size));
    if (descriptor == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(descriptor, 0, size);

    SrbRecord* record = AllocateAdapterRequest(SRB_GET_STREAM_INFO);
    record->srb.CommandData.StreamBuffer = descriptor;
    record->srb.NumberOfBytesToTransfer = size;
    // The buffer goes with the request as its late cleanup, so on a timeout it is not freed here.
    if (!SendAdapterRequest(record, [descriptor] { ExFreePool(descriptor); })) {
        return STATUS_IO_TIMEOUT;
    }
    const NTSTATUS status = record->srb.Status;
    FreeSrb(record);
    if (!NT_SUCCESS(status)) {
        ExFreePool(descriptor);
        return status;
    }

    // The descriptions are read later by position; an answer that does not fit the buffer the
    // minidriver asked for would send those reads past it.
    const HW_STREAM_HEADER& header = descriptor->StreamHeader;
    // ULONGLONG keeps the product from wrapping; for example, 3 streams need
    // sizeof(HW_STREAM_HEADER) + 3 * sizeof(HW_STREAM_INFORMATION) bytes. Zero streams pass
    // whatever SizeOfHwStreamInformation says.
    const ULONGLONG needed = sizeof(HW_STREAM_HEADER) +
                             ULONGLONG{header.NumberOfStreams} * sizeof(HW_STREAM_INFORMATION);
    if (header.NumberOfStreams != 0 &&
        (header.SizeOfHwStreamInformation != sizeof(HW_STREAM_INFORMATION) || needed > size)) {
        ExFreePool(descriptor);
        return STATUS_INVALID_PARAMETER;
    }
    // The device owns the buffer from here on, and Delete frees it.
    descriptor_ = descriptor;
    descriptorSize_ = size;
    return STATUS_SUCCESS;
}

void PortDevice::Uninitialize() {
    SrbRecord* record = AllocateAdapterRequest(SRB_UNINITIALIZE_DEVICE);
    // The minidriver's status is ignored; only a completed record is freed.
    if (SendAdapterRequest(record)) {
        FreeSrb(record);
    }
}

void PortDevice::Discard() {
    // Delete needs shared_from_this, which works because Create put the device in the port list.
    Delete();
}

NTSTATUS PortDevice::ChangePowerState(DEVICE_POWER_STATE state) {
    {
        std::lock_guard lock(mutex_);
        // Any state but Deleted is allowed, including Added and Removed.
        if (state_ == State::Deleted) {
            return STATUS_DEVICE_NOT_CONNECTED;
        }
    }
    SrbRecord* record = AllocateAdapterRequest(SRB_CHANGE_POWER_STATE);
    record->srb.CommandData.DeviceState = state;
    if (!SendAdapterRequest(record)) {
        return STATUS_IO_TIMEOUT;
    }
    const NTSTATUS status = record->srb.Status;
    FreeSrb(record);
    return status;
}

NTSTATUS PortDevice::SendUnknownCommand(IRP* irp) {
    SrbRecord* record = AllocateAdapterRequest(SRB_UNKNOWN_DEVICE_COMMAND);
    // The IRP passes through untouched, and the minidriver's status is returned.
    record->srb.Irp = irp;
    if (!SendAdapterRequest(record)) {
        return STATUS_IO_TIMEOUT;
    }
    const NTSTATUS status = record->srb.Status;
    FreeSrb(record);
    return status;
}

// ---- removal ------------------------------------------------------------------------------------

NTSTATUS PortDevice::Remove(bool surprise) {
    {
        std::unique_lock lock(mutex_);
        // Only a started device can be removed, so a second Remove returns
        // STATUS_DEVICE_NOT_CONNECTED.
        if (state_ != State::Started) {
            return STATUS_DEVICE_NOT_CONNECTED;
        }
        state_ = State::Removing;
        // Removing makes EnterCall and StreamOpening refuse new work; the wait releases the mutex
        // until the last LeaveCall.
        callsDone_.wait(lock, [this] { return calls_ == 0; });
    }
    // Interfaces go first so no outside client opens the device during teardown.
    DisableInterfaces();
    if (surprise) {
        SrbRecord* record = AllocateAdapterRequest(SRB_SURPRISE_REMOVAL);
        if (SendAdapterRequest(record)) {
            FreeSrb(record);
        }
    }
    DisableAllEvents();

    // The result is that of SRB_UNINITIALIZE_DEVICE, or STATUS_IO_TIMEOUT when it never completed;
    // the surprise-removal status is ignored.
    NTSTATUS status = STATUS_IO_TIMEOUT;
    SrbRecord* record = AllocateAdapterRequest(SRB_UNINITIALIZE_DEVICE);
    if (SendAdapterRequest(record)) {
        status = record->srb.Status;
        FreeSrb(record);
    }

    // Stream requests still outstanding after CompletionBound are only reported; removal carries
    // on.
    const ULONG pending = WaitForStreamRequests(hwDeviceExtension_, CompletionBound());
    if (pending != 0) {
        kernel::ReportFault("stream class: device removed with " + std::to_string(pending) +
                            " stream request(s) still outstanding");
    }

    bool deleteNow;
    {
        std::lock_guard lock(mutex_);
        state_ = State::Removed;
        // With streams still open, the device stays Removed and the last StreamClosed deletes it.
        deleteNow = openStreams_ == 0;
    }
    if (deleteNow) {
        Delete();
    }
    return status;
}

bool PortDevice::Removed() {
    std::lock_guard lock(mutex_);
    // Also true before Start, while the state is still Added.
    return state_ != State::Started;
}

bool PortDevice::Deleted() {
    std::lock_guard lock(mutex_);
    return state_ == State::Deleted;
}

void PortDevice::Delete() {
    // The port list may hold the last reference; `self` keeps the object alive until this method
    // returns.
    std::shared_ptr<PortDevice> self = shared_from_this();
    {
        std::lock_guard lock(mutex_);
        state_ = State::Deleted;
    }
    if (descriptor_ != nullptr) {
        ExFreePool(descriptor_);
        descriptor_ = nullptr;
    }
    IoDetachDevice(lowerDevice_);
    IoDeleteDevice(classDevice_);
    ExFreePool(hwDeviceExtension_);

    PortState& port = Port();
    std::lock_guard lock(port.mutex);
    std::erase(port.devices, self);
}

// ---- calls and streams --------------------------------------------------------------------------

bool PortDevice::EnterCall() {
    // The count changes only under the mutex and only while Started, so Remove's wait sees every
    // call that got in.
    std::lock_guard lock(mutex_);
    if (state_ != State::Started) {
        return false;
    }
    calls_++;
    return true;
}

void PortDevice::LeaveCall() {
    {
        std::lock_guard lock(mutex_);
        calls_--;
    }
    // Notified after unlocking; Remove's predicate rechecks calls_ under the lock.
    callsDone_.notify_all();
}

NTSTATUS PortDevice::StreamOpening(ULONG number) {
    std::lock_guard lock(mutex_);
    if (state_ != State::Started) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    const HW_STREAM_INFORMATION* info = StreamInformation(number);
    // operator[] creates a zero entry the first time. For example, with NumberOfPossibleInstances
    // 1 the first open goes from 0 to 1, and a second open sees 1 >= 1 and gets
    // STATUS_DEVICE_BUSY.
    ULONG& instances = pinInstances_[number];
    if (info == nullptr || instances >= info->NumberOfPossibleInstances) {
        return STATUS_DEVICE_BUSY;
    }
    instances++;
    openStreams_++;
    return STATUS_SUCCESS;
}

// There is no state check here; a close must still be counted after removal.
void PortDevice::StreamClosed(ULONG number) {
    bool deleteNow;
    {
        std::lock_guard lock(mutex_);
        pinInstances_[number]--;
        openStreams_--;
        // Delete runs outside the lock because it takes the mutex itself.
        deleteNow = state_ == State::Removed && openStreams_ == 0;
    }
    if (deleteNow) {
        Delete();
    }
}

const HW_STREAM_INFORMATION* PortDevice::StreamInformation(ULONG number) {
    if (descriptor_ == nullptr || number >= descriptor_->StreamHeader.NumberOfStreams) {
        return nullptr;
    }
    // The descriptions follow the header back to back, which QueryStreamDescriptor checked. For
    // example, stream 2 sits at header + 2 * sizeof(HW_STREAM_INFORMATION).
    auto* first = reinterpret_cast<const HW_STREAM_INFORMATION*>(
        reinterpret_cast<const char*>(descriptor_) + sizeof(HW_STREAM_HEADER));
    return first + number;
}

}  // namespace streamclass::detail
