/*
 * Runs one camera behind a listening socket, with one thread per connected client. Start creates
 * and starts the camera under a scaled clock, applies the options, refreshes the still-image
 * service and listens. Run accepts clients until RequestStop shuts the listener down. It then
 * stops the still-image service, unplugs the camera, shuts every channel, joins every client
 * thread and destroys the camera, in that order. Client threads reach the camera through the
 * methods called by ServerSession, and each takes cameraMutex_. clientsMutex_ guards the client
 * list, whose entries a thread marks done when its session ends.
 */
#include "tools/devhost/device_host.h"

#include <sys/socket.h>
#include <unistd.h>

#include "platform/kernel/clock.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/status_text.h"
#include "platform/pnp/interface_list.h"
#include "platform/pnp/pnp.h"
#include "platform/streamclass/port.h"
#include "tools/devhost/camera_side.h"
#include "tools/devhost/host_log.h"
#include "tools/orcactl/host_start_options.h"

namespace devhost {

DeviceHost::DeviceHost() = default;

DeviceHost::~DeviceHost() {
    // The descriptor is closed only when Listen succeeded.
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

bool DeviceHost::Start(const HostOptions& options, const std::filesystem::path& socket,
                       std::string* error) {
    // The options are kept because ApplyCameraOptions and Status read them later.
    options_ = options;
    camera_ = std::make_unique<host::CameraHost>(options.camera);
    // Sensor detection and start-up wait for the camera by the clock.
    startClock_.SetScale(options.timeScale);
    // The start runs under startClock_, which is scaled by options.timeScale. Plug reuses the same
    // clock.
    const NTSTATUS status = startClock_.Run([this] { return camera_->Start(); });
    if (!NT_SUCCESS(status)) {
        *error = "the camera did not start: " + kernel::StatusText(status);
        // The install's detail is added only when it has one.
        if (!camera_->LastInstall().detail.empty()) {
            *error += " (" + camera_->LastInstall().detail + ")";
        }
        return false;
    }
    if (!ApplyCameraOptions(error)) {
        return false;
    }
    // The still-image service is refreshed only once the camera has started and its options are
    // applied, and before clients can connect.
    stillImage_.Refresh();
    listener_ = ipc::Listen(socket, error);
    return listener_ >= 0;
}

bool DeviceHost::ApplyCameraOptions(std::string* error) {
    if (options_.fast) {
        // As `orcactl stream --fast`: transfers complete as soon as they are taken, and frames
        // follow each other without a gap.
        camera_->Bus().SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
        camera_->Camera().Stream().SetFramePeriod(0);
    }
    // The scene options apply whether or not the host runs fast.
    return orcactl::ApplySceneOptions(camera_->Camera().Stream(), options_.scene, error);
}

void DeviceHost::Run() {
    while (!stopping_) {
        // A negative descriptor also comes from RequestStop's shutdown of the listener.
        const int fd = ipc::Accept(listener_);
        if (fd < 0) {
            break;  // the listener was shut down: the host stops
        }
        auto channel = std::make_shared<ipc::Channel>(fd);
        uid_t user = 0;
        pid_t process = 0;
        // The socket's mode keeps other users out; the peer's credentials say so for certain.
        if (!channel->PeerUser(&user, &process) || user != ::getuid()) {
            Log("refused a client of user " + std::to_string(user) + " (pid " +
                std::to_string(process) + ")");
            continue;
        }
        // Finished sessions are joined before a new one is added, so the list holds only live or
        // just-ended clients.
        ReapClients(false);
        std::lock_guard lock(clientsMutex_);
        // The thread keeps a reference to this entry. That reference stays valid while other
        // entries are spliced away, because the entry lives in a std::list.
        Client& client = clients_.emplace_back();
        client.channel = std::move(channel);
        client.thread = std::thread([this, &client] { Serve(&client); });
    }

    // The still-image service lets go of the devices before they go.
    stillImage_.Stop();
    // The camera goes first, as on removal: reads still waiting end with the device gone and
    // are reported to their clients before the connections close.
    {
        std::lock_guard lock(cameraMutex_);
        // An already removed or never-started camera is not unplugged again.
        if (camera_->Started() && !camera_->Device()->Removed()) {
            camera_->Unplug();
        }
    }
    {
        std::lock_guard lock(clientsMutex_);
        for (Client& client : clients_) {
            // Shutting each channel ends its session, so the joins below can return.
            client.channel->Shutdown();
        }
    }
    // This joins every thread, including sessions that were still running.
    ReapClients(true);
    std::lock_guard lock(cameraMutex_);
    // The camera is destroyed only after no client thread remains to use it.
    camera_.reset();
}

void DeviceHost::RequestStop() {
    // The flag is set before the listener is shut, so Run leaves its loop once Accept returns.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
}

void DeviceHost::Serve(Client* client) {
    uid_t user = 0;
    pid_t process = 0;
    // The credentials are read only to name the process in the log.
    client->channel->PeerUser(&user, &process);
    {
        streamclass::remote::ServerSession session(client->channel, *this, this);
        const std::string why = session.Serve();
        if (!why.empty()) {
            Log("disconnected the client of pid " + std::to_string(process) + ": " + why);
        }
    }  // the session's end closes what the client left open
    // served_ is counted before done is set, so Status may briefly count a client both as
    // connected and as served, but never as neither.
    ++served_;
    client->done = true;
}

void DeviceHost::ReapClients(bool all) {
    // Ended clients are moved out under the lock and joined outside it, so Run and Status do not
    // wait on a thread's exit.
    std::list<Client> ended;
    {
        std::lock_guard lock(clientsMutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (all || it->done) {
                auto next = std::next(it);
                ended.splice(ended.end(), clients_, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (Client& client : ended) {
        client.thread.join();
    }
}

std::vector<DeviceHost::Interface> DeviceHost::List(const GUID& interfaceClass) {
    // The device behind an interface stays while its name is read.
    std::lock_guard lock(cameraMutex_);
    std::vector<Interface> list;
    for (pnp::OpenableInterface& entry : pnp::EnabledInterfaces(interfaceClass)) {
        list.push_back(Interface{std::move(entry.path), entry.interfaceClass,
                                 std::move(entry.friendlyName)});
    }
    return list;
}

NTSTATUS DeviceHost::Open(const std::string& path, std::unique_ptr<streamclass::KsFilter>* filter) {
    std::unique_ptr<streamclass::KsFilter> opened;
    const NTSTATUS status = streamclass::OpenDeviceInterface(path, &opened);
    if (NT_SUCCESS(status)) {
        // A client's pin starts the capture, which waits for the sensor.
        *filter = startClock_.Wrap(std::move(opened));
    }
    return status;
}

std::optional<DeviceHost::CallerBuffer> DeviceHost::CallerBufferOf(
    const KSPROPERTY& property, std::span<const std::uint8_t> data) {
    return CameraCallerBuffer(property, data);
}

std::string DeviceHost::Status() {
    std::string text = "pid " + std::to_string(::getpid()) + "\n";
    {
        std::lock_guard lock(cameraMutex_);
        const char* camera = "not started";
        // A null camera reads "not started". So does one that is plugged in but whose start failed
        // or whose device is removed.
        if (camera_ != nullptr && !camera_->Plugged()) {
            camera = "unplugged";
        } else if (camera_ != nullptr && camera_->Started() && !camera_->Device()->Removed()) {
            camera = "started";
        }
        text += std::string("camera: ") + camera + "\n";
    }
    text += orcactl::DescribeHostCamera(options_.camera, options_.scene, options_.fast);
    std::size_t connected = 0;
    {
        std::lock_guard lock(clientsMutex_);
        for (const Client& client : clients_) {
            // Clients whose session ended but is not yet joined are not counted.
            connected += client.done ? 0 : 1;
        }
    }
    text += "clients: " + std::to_string(connected) + " connected, " +
            std::to_string(served_.load()) + " served before\n";
    text += "still-image devices: " + stillImage_.Summary() + "\n";
    text += "open pins: " + std::to_string(streamclass::remote::OpenRemotePins()) + "\n";
    const kernel::pool::Usage pool = kernel::pool::OutstandingTotal();
    text += "pool: " + std::to_string(pool.blocks) + " blocks, " + std::to_string(pool.bytes) +
            " bytes\n";
    return text;
}

bool DeviceHost::CameraRequest(std::span<const std::uint8_t> request, NTSTATUS* status,
                               std::vector<std::uint8_t>* reply) {
    std::lock_guard lock(cameraMutex_);
    // A LocalCamera is made for each request under cameraMutex_, so the context cannot be
    // destroyed while the request is served. Without a started camera, ServeCameraRequest answers
    // STATUS_DEVICE_NOT_CONNECTED.
    std::optional<LocalCamera> camera;
    if (camera_ != nullptr && camera_->Started() && camera_->Context() != nullptr) {
        camera.emplace(camera_->Context());
    }
    return ServeCameraRequest(camera ? &*camera : nullptr, request, status, reply);
}

NTSTATUS DeviceHost::PressButton(std::uint32_t frames) {
    std::lock_guard lock(cameraMutex_);
    if (camera_ == nullptr || !camera_->Plugged() || !camera_->Started()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    sim::VideoStream& stream = camera_->Camera().Stream();
    // The button is held for `frames` frames, starting from the stream's current count of prepared
    // frames.
    stream.HoldButtonDuring(stream.FramesPrepared(), frames);
    return STATUS_SUCCESS;
}

NTSTATUS DeviceHost::LastStillNotification(const std::string& device, GUID* event,
                                           std::vector<std::uint8_t>* data) {
    return stillImage_.LastNotification(device, event, data);
}

NTSTATUS DeviceHost::EnableStillNotifications(const std::string& device, bool enable) {
    return stillImage_.EnableNotifications(device, enable);
}

NTSTATUS DeviceHost::Unplug() {
    std::lock_guard lock(cameraMutex_);
    if (camera_ == nullptr || !camera_->Plugged()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    if (!camera_->Started() || camera_->Device()->Removed()) {
        camera_->PullOut();  // plugged in, but its last start failed: nothing to remove
        return STATUS_SUCCESS;
    }
    Log("the camera is unplugged");
    // Removing a started camera goes through the same Unplug path as Run's teardown.
    return camera_->Unplug();
}

NTSTATUS DeviceHost::Plug() {
    std::lock_guard lock(cameraMutex_);
    if (camera_ == nullptr || camera_->Plugged()) {
        return STATUS_DEVICE_ALREADY_ATTACHED;
    }
    Log("the camera is plugged in");
    const NTSTATUS status = startClock_.Run([this] { return camera_->Start(); });
    if (!NT_SUCCESS(status)) {
        Log("the camera did not start: " + kernel::StatusText(status));
        // On failure the still-image service is not refreshed, so it keeps its view from before.
        return status;
    }
    // The still-image service watches the camera's button again.
    stillImage_.Refresh();
    return status;
}

}  // namespace devhost
