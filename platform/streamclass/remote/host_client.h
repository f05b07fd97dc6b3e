// The client side of a connection to the device host: the same filters, pins, reads and events
// as a program in the device's own process gets, with the calls and statuses of the stream class,
// carried over the host's socket. A read's frame is written by the driver straight into memory
// this process shares with the host. Once the host is gone, every call and every wait ends with
// STATUS_PIPE_BROKEN.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/streamclass/client.h"
#include "platform/streamclass/remote/device_change.h"

namespace streamclass::remote {

class Connection;

struct InterfaceEntry {
    std::string path;
    GUID interfaceClass{};
    std::string friendlyName;  // may be empty
};

// A registration for device notifications; destroying it ends them.
class DeviceNotification {
  public:
    virtual ~DeviceNotification() = default;
};

class HostClient {
  public:
    // Connects to the device host listening at `socket` and greets it. STATUS_OBJECT_NAME_NOT_FOUND
    // when no host listens there, STATUS_ACCESS_DENIED when the socket is not ours to use,
    // STATUS_REVISION_MISMATCH when the host speaks another version.
    static NTSTATUS Connect(const std::filesystem::path& socket,
                            std::unique_ptr<HostClient>* client);
    ~HostClient();
    HostClient(const HostClient&) = delete;
    HostClient& operator=(const HostClient&) = delete;

    // The device interfaces of `interfaceClass` (every class when it is zero).
    NTSTATUS ListInterfaces(const GUID& interfaceClass, std::vector<InterfaceEntry>* list);
    // Opens the device behind an interface path, as CreateFile does.
    NTSTATUS OpenFilter(const std::string& path, std::unique_ptr<KsFilter>* filter);
    // Asks to hear of each device interface of `interfaceClass` (every class when it is zero)
    // that arrives or is removed from now on, as a program registers for device notifications.
    // `callback` runs on a thread of the connection's own, one change at a time in the order the
    // host made them, with no lock of the client held: it may call the client, its filters and
    // pins (it must not destroy the client). A removal is received before the completions of
    // the reads it ends; as the callback runs on its own thread, a reader that sees its read
    // fail may still have to wait a moment for the callback. After the removal the device's
    // handles fail (reads end as they do in the device's own process, later calls with
    // STATUS_DEVICE_NOT_CONNECTED) until they are closed; after the arrival the path opens
    // again. Nothing is heard once the host is gone (HostGone). Hearing ends when
    // `*registration` is destroyed: then the callback is not running (unless it is destroyed
    // from within the callback) and is not called again.
    NTSTATUS RegisterDeviceNotification(const GUID& interfaceClass,
                                        std::function<void(const DeviceChange&)> callback,
                                        std::unique_ptr<DeviceNotification>* registration);
    // The host's own state, one fact a line.
    NTSTATUS HostStatus(std::string* text);
    // Asks the host to end: every client's calls then end with STATUS_PIPE_BROKEN.
    NTSTATUS StopHost();
    // Holds the simulated camera's snapshot button down for `frames` frames.
    NTSTATUS PressButton(std::uint32_t frames);
    // A request about the host's device in the format of the host's own tools; `reply` receives
    // the answer's bytes.
    NTSTATUS CameraRequest(std::span<const std::uint8_t> request, std::vector<std::uint8_t>* reply);
    // The last event the host's still-image service saw on a still-image device (named by its
    // internal name); STATUS_NO_MORE_ENTRIES when there was none yet.
    NTSTATUS LastStillNotification(const std::string& device, GUID* event,
                                   std::vector<std::uint8_t>* data);
    // Whether the service acts on the device's events (it does from its start).
    NTSTATUS EnableStillNotifications(const std::string& device, bool enable);
    // Pulls the simulated camera out (STATUS_DEVICE_NOT_CONNECTED when it is not plugged in),
    // and puts it back and starts it (STATUS_DEVICE_ALREADY_ATTACHED when it is plugged in).
    NTSTATUS UnplugCamera();
    NTSTATUS PlugCamera();
    // True once the connection to the host is lost.
    bool HostGone() const;

  private:
    explicit HostClient(std::shared_ptr<Connection> connection);
    std::shared_ptr<Connection> connection_;
};

// A buffer for reads of `pin` that the device fills without a copy when it is in another
// process; plain memory in process. Keep it while the pin is open. nullptr when it cannot be had.
std::shared_ptr<std::uint8_t[]> ReadBufferFor(KsPin& pin, std::size_t size);

}  // namespace streamclass::remote
