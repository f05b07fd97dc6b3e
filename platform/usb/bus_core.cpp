// The bus driver's life and its ports: the driver object, attaching and removing devices, and
// the switches tests turn.
#include <cstdio>
#include <cstdlib>

#include "platform/kernel/clock.h"
#include "platform/kernel/fault.h"
#include "platform/usb/bus_core.h"

namespace usb::detail {
namespace {

// Plug and Play files cameras and scanners under the image class.
constexpr char kImageClassKey[] = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

std::unique_ptr<DEVICE_NODE> NodeFor(const USB_DEVICE_DESCRIPTOR& descriptor, ULONG port,
                                     ULONG driverKey) {
    char hardwareId[64];
    std::snprintf(hardwareId, sizeof(hardwareId), "USB\\VID_%04X&PID_%04X", descriptor.idVendor,
                  descriptor.idProduct);
    char instance[96];
    std::snprintf(instance, sizeof(instance), "%s\\5&1F2E3D4C&0&%u", hardwareId, port);
    char key[64];
    std::snprintf(key, sizeof(key), "%s\\%04u", kImageClassKey, driverKey);
    auto node = std::make_unique<DEVICE_NODE>();
    node->instanceId = instance;
    node->hardwareId = hardwareId;
    node->driverKeyName = key;
    return node;
}

// What the hub reads when a device appears; false when the device does not give it.
bool ReadDeviceDescriptor(Device& device, USB_DEVICE_DESCRIPTOR& descriptor) {
    std::uint8_t bytes[sizeof(USB_DEVICE_DESCRIPTOR)] = {};
    const SetupPacket setup{0x80, USB_REQUEST_GET_DESCRIPTOR, USB_DEVICE_DESCRIPTOR_TYPE << 8, 0,
                            sizeof(bytes)};
    ControlResult result = device.Control(setup, bytes);
    if (result.kind != ControlResult::Kind::Ok || result.bytes < sizeof(bytes)) {
        return false;
    }
    std::memcpy(&descriptor, bytes, sizeof(descriptor));
    return descriptor.bDescriptorType == USB_DEVICE_DESCRIPTOR_TYPE;
}

}  // namespace

// The bus thread starts last, once the driver object and its dispatch table are in place, because
// Run works on the same members under mutex_.
BusCore::BusCore() {
    driver_ = IoCreateDriverObject("usbhub");
    driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &DispatchInternalDeviceControl;
    driver_->MajorFunction[IRP_MJ_PNP] = &DispatchPnp;
    driver_->MajorFunction[IRP_MJ_POWER] = &DispatchPower;
    thread_ = std::thread([this] { Run(); });
}

// Ports are removed one by one from the back. The device object is read under the lock, but Remove
// is called without it, since Remove takes the lock itself and waits on idle_. The thread keeps
// running meanwhile, so it can still complete the held IRPs. Only when ports_ is empty is
// stopping_ set and the thread joined.
BusCore::~BusCore() {
    while (true) {
        DEVICE_OBJECT* pdo = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (ports_.empty()) {
                break;
            }
            pdo = ports_.back()->pdo;
        }
        Remove(pdo);
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    IoDeleteDriverObject(driver_);
}

// A null device or an unreadable descriptor returns nullptr before any device object is created. A
// port number of 0 takes the next automatic one: with nextPortNumber_ at 1, Attach(dev, 0) gets 1
// and moves the counter to 2, while Attach(dev, 5) gets 5 and leaves the counter alone.
DEVICE_OBJECT* BusCore::Attach(std::shared_ptr<Device> device, ULONG portNumber) {
    USB_DEVICE_DESCRIPTOR descriptor{};
    if (device == nullptr || !ReadDeviceDescriptor(*device, descriptor)) {
        return nullptr;
    }
    DEVICE_OBJECT* pdo = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(driver_, sizeof(PdoExtension), nullptr, FILE_DEVICE_USB, 0,
                                   FALSE, &pdo))) {
        return nullptr;
    }
    // The lock is taken only after IoCreateDevice, and it covers building the port and publishing
    // it in ports_ as one step.
    std::lock_guard lock(mutex_);
    auto port =
        std::make_unique<Port>(std::move(device), portNumber != 0 ? portNumber : nextPortNumber_++);
    port->pdo = pdo;
    port->node = NodeFor(descriptor, port->number(), nextDriverKey_++);
    auto* extension = static_cast<PdoExtension*>(pdo->DeviceExtension);
    *extension = PdoExtension{kPdoSignature, this, port.get()};
    pdo->DeviceNode = port->node.get();
    pdo->Flags |= DO_POWER_PAGABLE;
    // DO_DEVICE_INITIALIZING is cleared only after the extension and node are filled in, so the
    // object is complete before it counts as ready.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    ports_.push_back(std::move(port));
    return pdo;
}

// Clearing connected makes InternalDeviceControl fail any new request, and every IRP the port
// still holds ends with device-not-connected. Those IRPs are completed after the lock is released,
// because completion routines can send new requests to the bus.
void BusCore::Detach(DEVICE_OBJECT* pdo) {
    std::vector<Finished> finished;
    {
        std::lock_guard lock(mutex_);
        Port& port = PortOf(pdo);
        port.connected = false;
        EndPending(
            port, [](const Pending&) { return true; }, STATUS_DEVICE_NOT_CONNECTED,
            USBD_STATUS_DEVICE_GONE, finished);
    }
    for (const Finished& irp : finished) {
        Complete(irp);
    }
}

// After Detach, this waits until no transfer is being received for the port (inFlight) and no held
// entry names it. That includes entries a running cancel routine owns. PortOf aborts for an
// unknown pdo, so calling Remove twice for the same object ends the process.
void BusCore::Remove(DEVICE_OBJECT* pdo) {
    Detach(pdo);
    std::unique_lock lock(mutex_);
    Port& port = PortOf(pdo);
    // Transfers being received and IRPs whose cancel routine runs still refer to the port.
    idle_.wait(lock, [&] {
        if (port.inFlight != 0) {
            return false;
        }
        for (const Pending& entry : pending_) {
            if (entry.port == &port) {
                return false;
            }
        }
        return true;
    });
    for (auto it = ports_.begin(); it != ports_.end(); ++it) {
        if (it->get() == &port) {
            // Moving the port into `removed` keeps the Port and its node alive until the function
            // returns, which is after IoDeleteDevice.
            std::unique_ptr<Port> removed = std::move(*it);
            ports_.erase(it);
            lock.unlock();
            // The node goes with the port, after the kernel has dropped the interfaces on it.
            IoDeleteDevice(pdo);
            return;
        }
    }
}

// Each port accessor goes through PortOf under the lock, so a pdo that is not a current port
// aborts instead of returning a default.
ULONG BusCore::PortNumber(DEVICE_OBJECT* pdo) const {
    std::lock_guard lock(mutex_);
    return PortOf(pdo).number();
}

void BusCore::SetPortEnabled(DEVICE_OBJECT* pdo, bool enabled) {
    std::lock_guard lock(mutex_);
    PortOf(pdo).enabled = enabled;
}

bool BusCore::IsPortEnabled(DEVICE_OBJECT* pdo) const {
    std::lock_guard lock(mutex_);
    return PortOf(pdo).enabled;
}

DEVICE_POWER_STATE BusCore::LastDevicePowerState(DEVICE_OBJECT* pdo) const {
    std::lock_guard lock(mutex_);
    return PortOf(pdo).lastPowerState;
}

void BusCore::SetControlCompletion(ControlCompletion mode) {
    std::lock_guard lock(mutex_);
    completion_ = mode;
}

// The frame counter stays continuous across the switch. Example: at clock frame 4000 with offset
// 1000, switching to fast pacing sets fastFrame_ to 5000. Switching back at clock frame 4200 with
// fastFrame_ at 6000 gives an offset of 1800, so the counter still reads 6000. A counter behind
// the clock gets offset 0 and jumps forward to the clock.
void BusCore::SetIsoPacing(IsoPacing pacing) {
    {
        std::lock_guard lock(mutex_);
        // The counter goes on from where it stands, in either direction.
        const ULONG64 current = CurrentFrameLocked();
        if (pacing == IsoPacing::AsFastAsConsumed) {
            fastFrame_ = current;
        } else {
            const ULONG64 clockFrames = KeQueryInterruptTime() / kTimeUnitsPerFrame;
            frameOffset_ = current > clockFrames ? current - clockFrames : 0;
        }
        pacing_ = pacing;
    }
    // The notify wakes the bus thread so it recomputes its wait under the new pacing.
    wake_.notify_all();
}

ULONG BusCore::CurrentFrame() const {
    std::lock_guard lock(mutex_);
    // The 64-bit counter is cut to its low 32 bits.
    return static_cast<ULONG>(CurrentFrameLocked());
}

ULONG BusCore::BadStartFrames() const {
    std::lock_guard lock(mutex_);
    return badStartFrames_;
}

// Entries that a cancel routine is about to remove still count here.
ULONG BusCore::PendingIrps(DEVICE_OBJECT* pdo) const {
    std::lock_guard lock(mutex_);
    const Port& port = PortOf(pdo);
    ULONG count = 0;
    for (const Pending& entry : pending_) {
        count += entry.port == &port ? 1 : 0;
    }
    return count;
}

// This is a linear search. An object not in ports_ reports a fault and aborts; it never returns a
// dangling reference.
Port& BusCore::PortOf(DEVICE_OBJECT* pdo) const {
    for (const auto& port : ports_) {
        if (port->pdo == pdo) {
            return *port;
        }
    }
    kernel::ReportFault("usbhub: device object is not one of its ports");
    std::abort();
}

}  // namespace usb::detail
