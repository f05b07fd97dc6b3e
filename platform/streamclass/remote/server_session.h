// The device host's side of one client connection: it answers the client's requests on the
// devices of the host, keeps what the client opened under the handles it gave out, relays read
// completions and events, and closes everything the client left open when it goes, as process
// exit closes a program's handles.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ipc/channel.h"
#include "platform/streamclass/client.h"

namespace streamclass::remote {

// The device interfaces a host offers, and how one is opened.
class DeviceDirectory {
  public:
    struct Interface {
        std::string path;
        GUID interfaceClass{};
        std::string friendlyName;  // the device's, as a user sees it named; may be empty
    };
    virtual ~DeviceDirectory() = default;
    // The enabled interfaces of `interfaceClass`; every class when it is zero.
    virtual std::vector<Interface> List(const GUID& interfaceClass) = 0;
    // STATUS_OBJECT_NAME_NOT_FOUND when no device has that interface (any more).
    virtual NTSTATUS Open(const std::string& path, std::unique_ptr<KsFilter>* filter) = 0;
    // Where a property's data names, by its address, a buffer of the caller's that the driver
    // fills: the offset of that address in the data and the buffer's size in bytes. Another
    // process's addresses are never handed to a driver: the session puts the address of a buffer
    // of its own in their place and sends what the driver wrote back to the client, which copies
    // it to the address it gave.
    struct CallerBuffer {
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    virtual std::optional<CallerBuffer> CallerBufferOf(const KSPROPERTY& /*property*/,
                                                       std::span<const std::uint8_t> /*data*/) {
        return std::nullopt;
    }
};

// What a device host answers about itself.
class HostControl {
  public:
    virtual ~HostControl() = default;
    virtual std::string Status() = 0;
    // Asks the host to end; it does so after the reply has gone out.
    virtual void RequestStop() = 0;
    // Holds the simulated camera's snapshot button down for `frames` frames from the next one.
    virtual NTSTATUS PressButton(std::uint32_t frames) = 0;
    // Pulls the camera out (STATUS_DEVICE_NOT_CONNECTED when it is not plugged in), and puts it
    // back and starts it (STATUS_DEVICE_ALREADY_ATTACHED when it is plugged in).
    // (STATUS_NOT_SUPPORTED from a host without a camera to pull out.)
    virtual NTSTATUS Unplug() { return STATUS_NOT_SUPPORTED; }
    virtual NTSTATUS Plug() { return STATUS_NOT_SUPPORTED; }
    // A request about the host's device that only the host's own tools understand; false when
    // the request is malformed (the client is then disconnected).
    virtual bool CameraRequest(std::span<const std::uint8_t> /*request*/, NTSTATUS* status,
                               std::vector<std::uint8_t>* /*reply*/) {
        *status = STATUS_INVALID_DEVICE_REQUEST;
        return true;
    }
    // The still-image service's last event of a device (STATUS_NO_MORE_ENTRIES before the
    // first), and whether the service acts on the device's events; STATUS_NOT_FOUND for a name
    // that is no still-image device, STATUS_NOT_SUPPORTED from a host without the service.
    virtual NTSTATUS LastStillNotification(const std::string& /*device*/, GUID* /*event*/,
                                           std::vector<std::uint8_t>* /*data*/) {
        return STATUS_NOT_SUPPORTED;
    }
    virtual NTSTATUS EnableStillNotifications(const std::string& /*device*/, bool /*enable*/) {
        return STATUS_NOT_SUPPORTED;
    }
};

// The pins that sessions of this process hold open, for a host's status.
std::size_t OpenRemotePins();

class PinServer;
class EventRelay;
class NotificationRelay;

class ServerSession {
  public:
    // `control` may be null: the session then refuses requests about the host.
    ServerSession(std::shared_ptr<ipc::Channel> channel, DeviceDirectory& directory,
                  HostControl* control = nullptr);
    // Closes what the client left open: device notifications and events, then pins (their reads
    // cancelled), then filters.
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    // Serves the client until it leaves or breaks the protocol; empty when it left, else what
    // it did wrong (for the host's log).
    std::string Serve();
    // Handles one message; false, with `why`, when the client broke the protocol and must be
    // disconnected.
    bool Handle(std::span<const std::uint8_t> message, ipc::ReceivedFds& fds, std::string* why);
    // Ends Serve from another thread.
    void Shutdown();

  private:
    struct Entry;
    Entry* Find(std::uint32_t handle);
    KsFilter* FindFilter(std::uint32_t handle);
    PinServer* FindPin(std::uint32_t handle);
    std::uint32_t Add(std::unique_ptr<Entry> entry);

    const std::shared_ptr<ipc::Channel> channel_;
    DeviceDirectory& directory_;
    HostControl* const control_;
    bool greeted_ = false;
    std::uint32_t nextHandle_ = 1;
    std::map<std::uint32_t, std::unique_ptr<Entry>> handles_;
};

}  // namespace streamclass::remote
