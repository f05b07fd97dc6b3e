// The USB bus driver: the "usbhub" driver object with one physical device object per attached
// device. Client drivers send it IRP_MJ_INTERNAL_DEVICE_CONTROL requests (URBs, port status and
// port enable); it turns them into control transfers and isochronous packets of the attached
// usb::Device and completes them as a host controller would, from its own thread at
// DISPATCH_LEVEL. Each Bus is independent; its thread ends when it is destroyed.
#pragma once

#include <memory>

#include "platform/kernel/io.h"
#include "platform/usb/device.h"

namespace usb {

namespace detail {
class BusCore;
}

// How control-type URBs (descriptors, configuration, interfaces, vendor requests, pipe abort and
// reset, frame number) complete.
enum class ControlCompletion {
    Asynchronous,  // IofCallDriver returns STATUS_PENDING; the bus thread completes the IRP
    Immediate,     // the IRP is completed before IofCallDriver returns its final status
};

// When isochronous transfers complete.
enum class IsoPacing {
    RealTime,  // once the last frame of the transfer has passed on the kernel clock
    // At once, in frame order. The bus frame counter then counts the frames consumed only, so a
    // transfer scheduled right after the last one is never late, however long the host takes.
    // A pipe's transfer with none queued behind it waits 10 ms of the kernel clock first, the
    // lead a stream start gives its first transfer: the host then has the time it has in real
    // time to queue the next one before this one's completion is resubmitted ahead of it.
    AsFastAsConsumed,
};

class Bus {
  public:
    Bus();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    DRIVER_OBJECT* DriverObject() const;

    // Plugs `device` into a new port, or into port number `port` when it is not 0 (a device
    // put back where it was pulled out). The hub reads its device descriptor and names the
    // physical device object after it (hardware and instance ids, the image-class driver key):
    // the instance id depends on the port, so a device put back into its port is the same
    // instance. nullptr when the device does not give its descriptor.
    DEVICE_OBJECT* Attach(std::shared_ptr<Device> device, ULONG port = 0);
    // The number of the port `pdo` stands for.
    ULONG PortNumber(DEVICE_OBJECT* pdo) const;
    // Surprise removal: IRPs the bus holds for the device complete with
    // STATUS_DEVICE_NOT_CONNECTED (URB status USBD_STATUS_DEVICE_GONE), and so does every later
    // internal device-control request. PnP and power requests still complete.
    void Detach(DEVICE_OBJECT* pdo);
    // Deletes the physical device object (detaching the device first if it is still attached).
    void Remove(DEVICE_OBJECT* pdo);

    void SetPortEnabled(DEVICE_OBJECT* pdo, bool enabled);
    bool IsPortEnabled(DEVICE_OBJECT* pdo) const;
    // The last device power state set with IRP_MN_SET_POWER (PowerDeviceUnspecified before).
    DEVICE_POWER_STATE LastDevicePowerState(DEVICE_OBJECT* pdo) const;

    void SetControlCompletion(ControlCompletion mode);
    void SetIsoPacing(IsoPacing pacing);

    // The bus frame counter: one frame per millisecond of the kernel clock.
    ULONG CurrentFrame() const;

    // Waits until the bus has no work that is due now and completes nothing: every request handed
    // to it has been worked on. Requests the device leaves unanswered stay pending; isochronous
    // transfers count as due only with fast pacing (in real time they wait for their frames).
    void WaitIdle();
    // IRPs the bus holds for `pdo` (queued, unanswered or waiting for their frames).
    ULONG PendingIrps(DEVICE_OBJECT* pdo) const;
    // Isochronous transfers refused for their start frame (already passed, too far ahead, or
    // inside the pipe's schedule) since the bus was made.
    ULONG BadStartFrames() const;

  private:
    std::unique_ptr<detail::BusCore> core_;
};

}  // namespace usb
