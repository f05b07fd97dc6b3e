// The client side of a connection to the device host: the same filters, pins, reads and events
// as a program in the device's own process gets, with the calls and statuses of the stream class,
// carried over the host's socket. A read's frame is written by the driver straight into memory
// this process shares with the host. Once the host is gone, every call and every wait ends with
// STATUS_PIPE_BROKEN.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/streamclass/client.h"

namespace streamclass::remote {

class Connection;

struct InterfaceEntry {
    std::string path;
    GUID interfaceClass{};
    std::string friendlyName;  // may be empty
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
