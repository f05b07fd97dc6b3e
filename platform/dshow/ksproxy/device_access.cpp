/*
 * Offers two ways to reach devices and keeps the process-wide choice between them. InProcess lists
 * and opens through this process's own interface list and device interfaces. ThroughHost passes
 * both calls to the device host over a shared connection. When a call fails with a broken pipe, it
 * drops that connection so the next call reconnects. The choice sits in a function-local static
 * under a mutex; with none set, CurrentDeviceAccess returns the single ThroughHost object.
 */
#include "platform/dshow/ksproxy/device_access.h"

#include <mutex>

#include "platform/common/run_folder.h"
#include "platform/streamclass/port.h"
#include "platform/streamclass/remote/host_client.h"

namespace ksproxy {
namespace {

class InProcess final : public DeviceAccess {
  public:
    // Never fails: the list comes straight from this process's interface list.
    NTSTATUS List(const GUID& interfaceClass,
                  std::vector<pnp::OpenableInterface>* interfaces) override {
        *interfaces = pnp::EnabledInterfaces(interfaceClass);
        return STATUS_SUCCESS;
    }
    NTSTATUS Open(const std::string& path,
                  std::unique_ptr<streamclass::KsFilter>* filter) override {
        return streamclass::OpenDeviceInterface(path, filter);
    }
};

class ThroughHost final : public DeviceAccess {
  public:
    NTSTATUS List(const GUID& interfaceClass,
                  std::vector<pnp::OpenableInterface>* interfaces) override {
        // On a failure entries stays empty, so the caller gets a cleared list along with the
        // failing status.
        std::shared_ptr<streamclass::remote::HostClient> client;
        NTSTATUS status = Client(&client);
        std::vector<streamclass::remote::InterfaceEntry> entries;
        if (NT_SUCCESS(status)) {
            status = Dropped(client->ListInterfaces(interfaceClass, &entries), client);
        }
        interfaces->clear();
        for (streamclass::remote::InterfaceEntry& entry : entries) {
            interfaces->push_back(
                {std::move(entry.path), entry.interfaceClass, std::move(entry.friendlyName)});
        }
        return status;
    }
    NTSTATUS Open(const std::string& path,
                  std::unique_ptr<streamclass::KsFilter>* filter) override {
        std::shared_ptr<streamclass::remote::HostClient> client;
        NTSTATUS status = Client(&client);
        if (NT_SUCCESS(status)) {
            status = Dropped(client->OpenFilter(path, filter), client);
        }
        return status;
    }

  private:
    // The process's connection, made when there is none. Filters opened through a connection
    // keep using it; a connection whose host went away is replaced for the calls after.
    NTSTATUS Client(std::shared_ptr<streamclass::remote::HostClient>* client) {
        // The mutex is held across Connect, so callers arriving together make one connection. A
        // failed connect leaves client_ empty, and the next call tries again.
        std::lock_guard lock(mutex_);
        if (!client_) {
            std::unique_ptr<streamclass::remote::HostClient> made;
            const NTSTATUS status =
                streamclass::remote::HostClient::Connect(platform::SocketPath(), &made);
            if (!NT_SUCCESS(status)) {
                return status;
            }
            client_ = std::move(made);
        }
        *client = client_;
        return STATUS_SUCCESS;
    }
    NTSTATUS Dropped(NTSTATUS status, const std::shared_ptr<streamclass::remote::HostClient>& client) {
        // Only a broken pipe drops the connection; other failures keep it.
        if (status == STATUS_PIPE_BROKEN) {
            std::lock_guard lock(mutex_);
            // Compared so that a connection another thread has already replaced is not dropped.
            if (client_ == client) {
                client_.reset();
            }
        }
        return status;
    }

    std::mutex mutex_;
    std::shared_ptr<streamclass::remote::HostClient> client_;
};

struct Current {
    std::mutex mutex;
    std::shared_ptr<DeviceAccess> access;
};

// A function-local static, made on first use.
Current& Chosen() {
    static Current current;
    return current;
}

}  // namespace

std::shared_ptr<DeviceAccess> InProcessDevices() {
    return std::make_shared<InProcess>();
}

std::shared_ptr<DeviceAccess> HostDevices() {
    // One object for the process, so every caller shares its connection.
    static const std::shared_ptr<DeviceAccess> host = std::make_shared<ThroughHost>();
    return host;
}

void SetDeviceAccess(std::shared_ptr<DeviceAccess> access) {
    Current& current = Chosen();
    std::lock_guard lock(current.mutex);
    current.access = std::move(access);
}

std::shared_ptr<DeviceAccess> CurrentDeviceAccess() {
    Current& current = Chosen();
    std::lock_guard lock(current.mutex);
    // With nothing set, or after SetDeviceAccess(nullptr), the device host is used.
    return current.access ? current.access : HostDevices();
}

}  // namespace ksproxy
