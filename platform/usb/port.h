// One port of the hub and the device plugged into it: the configuration the host selected, the
// current alternate setting of each interface, and the pipes those settings opened. Not thread
// safe; the bus guards it with its lock.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <vector>

#include "platform/kernel/io.h"
#include "platform/usb/device.h"
#include "platform/usb/usb.h"

namespace usb::detail {

// A pipe of one alternate setting. Its address is the pipe handle clients see; it lives as long
// as the port, so a stale handle can be recognised instead of followed.
struct PipeState {
    UCHAR configurationValue;
    UCHAR interfaceNumber;
    UCHAR alternateSetting;
    UCHAR endpointAddress;
    USBD_PIPE_TYPE type;
    USHORT maximumPacketSize;  // wMaxPacketSize as the descriptor gives it
    UCHAR interval;
    bool open;
    ULONG generation;   // counts the times the pipe was opened; transfers of an older one are stale
    ULONG64 nextFrame;  // first bus frame after the last transfer scheduled on the pipe
    ULONG scheduled;    // isochronous transfers waiting for their frames
};

class Port {
  public:
    Port(std::shared_ptr<Device> device, ULONG number)
        : device_(std::move(device)), number_(number) {}

    Device& device() { return *device_; }
    std::shared_ptr<Device> sharedDevice() const { return device_; }
    ULONG number() const { return number_; }

    bool configured() const { return !configuration_.empty(); }
    USBD_CONFIGURATION_HANDLE configurationHandle() { return &configuration_; }
    const USB_CONFIGURATION_DESCRIPTOR* configuration() const {
        return reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(configuration_.data());
    }

    // Keeps a copy of `descriptor` (wTotalLength bytes) as the selected configuration and closes
    // every pipe of the previous one.
    void Configure(const USB_CONFIGURATION_DESCRIPTOR& descriptor);
    void Unconfigure();

    // The interface descriptor of the selected configuration, or nullptr.
    const USB_INTERFACE_DESCRIPTOR* FindInterface(UCHAR number, UCHAR alternateSetting) const;

    // The endpoint descriptors between `interface` and the next interface descriptor; false
    // when fewer than its bNumEndpoints are there. `interface` lies in `configuration`.
    static bool Endpoints(const USB_CONFIGURATION_DESCRIPTOR& configuration,
                          const USB_INTERFACE_DESCRIPTOR& interface,
                          std::vector<const USB_ENDPOINT_DESCRIPTOR*>& endpoints);

    // Makes `interface` (of the selected configuration) the current setting of its interface:
    // closes the pipes of the previous setting, opens this one's and describes it in `info`,
    // which has room for its pipes.
    void ActivateSetting(const USB_INTERFACE_DESCRIPTOR& interface,
                         USBD_INTERFACE_INFORMATION& info);

    // The open pipe behind `handle`, or nullptr for a handle that is not (or no longer) valid.
    PipeState* FindOpenPipe(USBD_PIPE_HANDLE handle);

    // Connection state, changed by the bus.
    bool connected = true;
    bool enabled = true;
    DEVICE_POWER_STATE lastPowerState = PowerDeviceUnspecified;
    DEVICE_OBJECT* pdo = nullptr;
    std::unique_ptr<DEVICE_NODE> node;
    ULONG inFlight = 0;  // requests the bus works on outside its lock

  private:
    PipeState* OpenPipe(const USB_INTERFACE_DESCRIPTOR& interface,
                        const USB_ENDPOINT_DESCRIPTOR& endpoint);

    std::shared_ptr<Device> device_;
    ULONG number_;
    std::vector<UCHAR> configuration_;
    std::map<UCHAR, UCHAR> interfaceHandles_;  // interface number -> its handle's storage
    std::vector<std::unique_ptr<PipeState>> pipes_;
};

}  // namespace usb::detail
