// The device host: the simulated camera on the bus, the driver under the stream class port, and
// the socket through which the programs of one system root reach them. Each client is served on
// a thread of its own; what a client leaves open is closed when it goes.
#pragma once

#include <atomic>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ipc/channel.h"
#include "platform/streamclass/remote/server_session.h"
#include "tools/host/camera_host.h"

namespace devhost {

struct HostOptions {
    sim::CameraOptions camera;
    unsigned timeScale = 1;  // the kernel clock's speed while the camera starts
};

class DeviceHost final : public streamclass::remote::DeviceDirectory,
                         public streamclass::remote::HostControl {
  public:
    DeviceHost();
    ~DeviceHost() override;

    // Starts the camera and listens at `socket`; false with `error` set.
    bool Start(const HostOptions& options, const std::filesystem::path& socket, std::string* error);
    // Serves clients until asked to stop; then removes the camera (every read still waiting
    // ends with the device gone), ends each client's connection and tears the driver down.
    void Run();
    // Asks Run to end; any thread.
    void RequestStop() override;

    std::vector<Interface> List(const GUID& interfaceClass) override;
    NTSTATUS Open(const std::string& path, std::unique_ptr<streamclass::KsFilter>* filter) override;
    bool CarriesAddresses(const KSPROPERTY& property) override;
    std::string Status() override;
    NTSTATUS PressButton(std::uint32_t frames) override;
    // The camera pulled out while clients may use it (their reads end, their notifications
    // hear of the removal), and put back into its port and started again with its installed
    // configuration.
    NTSTATUS Unplug() override;
    NTSTATUS Plug() override;

  private:
    struct Client {
        std::shared_ptr<ipc::Channel> channel;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void Serve(Client* client);
    void ReapClients(bool all);

    std::unique_ptr<host::CameraHost> camera_;
    unsigned timeScale_ = 1;
    std::mutex cameraMutex_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex clientsMutex_;
    std::list<Client> clients_;
    std::atomic<std::size_t> served_{0};
};

}  // namespace devhost
