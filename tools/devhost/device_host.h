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
#include "tools/devhost/still_image_service.h"
#include "tools/devhost/start_clock.h"
#include "tools/host/camera_host.h"
#include "tools/orcactl/scene_options.h"

namespace devhost {

struct HostOptions {
    sim::CameraOptions camera;
    orcactl::SceneOptions scene;  // what the camera films, and in what light
    bool fast = false;            // the camera sends as fast as its transfers are taken
    unsigned timeScale = 1;       // the kernel clock's speed while the camera starts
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
    std::optional<CallerBuffer> CallerBufferOf(const KSPROPERTY& property,
                                               std::span<const std::uint8_t> data) override;
    std::string Status() override;
    NTSTATUS PressButton(std::uint32_t frames) override;
    bool CameraRequest(std::span<const std::uint8_t> request, NTSTATUS* status,
                       std::vector<std::uint8_t>* reply) override;
    NTSTATUS LastStillNotification(const std::string& device, GUID* event,
                                   std::vector<std::uint8_t>* data) override;
    NTSTATUS EnableStillNotifications(const std::string& device, bool enable) override;
    // The camera pulled out while clients may use it (their reads end, their notifications
    // hear of the removal), and put back into its port and started again with its installed
    // configuration.
    NTSTATUS Unplug() override;
    NTSTATUS Plug() override;

  private:
    // Gives the camera the scene, light and pacing of the options; after a start, and again
    // whenever the camera is plugged back in. False, with `error` set, when the scene picture
    // cannot be used. Under cameraMutex_, or before the host serves.
    bool ApplyCameraOptions(std::string* error);

    struct Client {
        std::shared_ptr<ipc::Channel> channel;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void Serve(Client* client);
    void ReapClients(bool all);

    HostOptions options_;
    std::unique_ptr<host::CameraHost> camera_;
    StillImageService stillImage_;
    StartClock startClock_;
    std::mutex cameraMutex_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex clientsMutex_;
    std::list<Client> clients_;
    std::atomic<std::size_t> served_{0};
};

}  // namespace devhost
