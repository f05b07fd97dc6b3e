/*
 * Keeps a map from each still-image device's internal name to its opened filter, its enabled
 * button event and a watch thread. Refresh reaps devices whose watch has ended and opens newly
 * listed ones. Each watch blocks on its event and, on each signal while notifications are on,
 * records the event and starts the registered applications. Stop empties the map, disables each
 * event to end its wait, then joins and releases. refreshMutex_ keeps Refresh and Stop apart, and
 * mutex_ guards the map and the last events.
 */
#include "tools/devhost/still_image_service.h"

#include "platform/common/system_root.h"
#include "platform/kernel/device_interface.h"
#include "platform/kernel/status_text.h"
#include "platform/sti/command_line.h"
#include "platform/sti/registration.h"
#include "platform/sti/sti_class.h"
#include "platform/streamclass/ksmedia.h"
#include "platform/streamclass/port.h"
#include "tools/devhost/detached_process.h"
#include "tools/devhost/host_log.h"

namespace devhost {

namespace {

// The button event that each device's filter is asked to enable.
const KSEVENT kButtonEvent{KSEVENTSETID_VIDCAPTOSTI, KSEVENT_VIDCAPTOSTI_EXT_TRIGGER,
                           KSEVENT_TYPE_ENABLE};

// The symbolic links of the image-class interfaces that are enabled now; disabled ones are
// skipped.
std::vector<std::string> EnabledStillImageInterfaces() {
    std::vector<std::string> paths;
    for (const kernel::DeviceInterface& entry :
         kernel::ListDeviceInterfaces(GUID_DEVINTERFACE_IMAGE)) {
        if (entry.enabled) {
            paths.push_back(entry.symbolicLink);
        }
    }
    return paths;
}

}  // namespace

StillImageService::StillImageService() = default;

StillImageService::~StillImageService() {
    Stop();
}

void StillImageService::Refresh() {
    std::lock_guard refreshing(refreshMutex_);
    const std::vector<sti::StiDeviceInformation> listed =
        sti::ListStillImageDevices(EnabledStillImageInterfaces());
    // Devices whose watch ended (they went, or could not be opened) are taken up afresh.
    std::vector<std::unique_ptr<Device>> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto it = devices_.begin(); it != devices_.end();) {
            // A device whose watch returned is moved out under the lock and released outside it,
            // because Release joins the thread and a watch may be waiting for mutex_ to record an
            // event.
            if (!it->second->watching) {
                ended.push_back(std::move(it->second));
                it = devices_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (std::unique_ptr<Device>& device : ended) {
        Release(device.get());
    }
    // Names still in the map are being watched and are skipped, so a device that was reaped above
    // is opened anew here.
    for (const sti::StiDeviceInformation& information : listed) {
        {
            std::lock_guard lock(mutex_);
            if (devices_.contains(information.internalName)) {
                continue;
            }
        }
        auto device = std::make_unique<Device>();
        device->information = information;
        NTSTATUS status = streamclass::OpenDeviceInterface(information.portName, &device->filter);
        if (NT_SUCCESS(status)) {
            status = device->filter->EnableEvent(kButtonEvent, &device->event);
        }
        if (NT_SUCCESS(status)) {
            device->watching = true;
            device->watch = std::thread([this, raw = device.get()] { Watch(raw); });
        } else {
            // A device that could not be opened or enabled still enters the map with watching
            // false, so the next Refresh drops it and tries again.
            Log("still image: cannot watch " + information.internalName + ": " +
                kernel::StatusText(status));
        }
        std::lock_guard lock(mutex_);
        devices_.emplace(information.internalName, std::move(device));
    }
}

void StillImageService::Stop() {
    std::lock_guard refreshing(refreshMutex_);
    std::map<std::string, std::unique_ptr<Device>> stopped;
    {
        std::lock_guard lock(mutex_);
        // Once the map is swapped out, lookups answer STATUS_NOT_FOUND while the devices are torn
        // down outside the lock.
        stopped.swap(devices_);
    }
    for (auto& [name, device] : stopped) {
        {
            std::lock_guard handles(device->handlesMutex);
            if (device->event != nullptr) {
                device->event->Disable();  // ends the watch's wait
            }
        }
        Release(device.get());
    }
}

void StillImageService::Release(Device* device) {
    // Joining first means the watch no longer touches the event or filter when they are destroyed;
    // a device that failed to open has no thread to join.
    if (device->watch.joinable()) {
        device->watch.join();
    }
    std::lock_guard handles(device->handlesMutex);
    device->event.reset();
    device->filter.reset();
}

// Runs on the device's own thread until a wait returns anything but STATUS_SUCCESS, then marks the
// watch ended so that Refresh reaps it.
void StillImageService::Watch(Device* device) {
    // The event stays in place until the watch has been joined; Stop only disables it.
    while (device->event->Wait(streamclass::kInfinite) == STATUS_SUCCESS) {
        // While notifications are off, a signal is consumed and dropped: lastEvent stays as it was
        // and nothing is launched.
        if (!device->enabled) {
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            device->lastEvent = KSEVENTSETID_VIDCAPTOSTI;
        }
        // Launch runs outside mutex_, so reading the registry and starting programs does not block
        // lookups.
        Launch(*device, KSEVENTSETID_VIDCAPTOSTI);
    }
    device->watching = false;
}

void StillImageService::Launch(const Device& device, const GUID& event) {
    const std::string& name = device.information.internalName;
    const std::vector<std::string> environment = {"ORCA_SYSTEM_ROOT=" +
                                                  platform::SystemRootPath().string()};
    for (const sti::RegisteredApplication& application :
         sti::ApplicationsForEvent(device.information.driverKeyPath, event)) {
        std::string error;
        std::optional<std::vector<std::string>> words =
            sti::SplitCommandLine(application.commandLine, &error);
        pid_t pid = 0;
        // A command line that cannot be split gets no launch arguments and is logged below with
        // the splitting error.
        if (words) {
            for (std::string& word : sti::LaunchArguments(name, event)) {
                words->push_back(std::move(word));
            }
        }
        if (words && StartDetached(*words, environment, &pid, &error)) {
            Log("still image: started '" + application.name + "' (pid " + std::to_string(pid) +
                ") for " + name);
        } else {
            Log("still image: cannot start '" + application.name + "' for " + name + ": " + error);
        }
    }
}

NTSTATUS StillImageService::LastNotification(const std::string& device, GUID* event,
                                             std::vector<std::uint8_t>* data) {
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(device);
    if (found == devices_.end()) {
        return STATUS_NOT_FOUND;
    }
    if (!found->second->lastEvent) {
        return STATUS_NO_MORE_ENTRIES;
    }
    *event = *found->second->lastEvent;
    data->clear();  // the button event carries no data
    return STATUS_SUCCESS;
}

NTSTATUS StillImageService::EnableNotifications(const std::string& device, bool enable) {
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(device);
    if (found == devices_.end()) {
        return STATUS_NOT_FOUND;
    }
    found->second->enabled = enable;
    return STATUS_SUCCESS;
}

std::string StillImageService::Summary() {
    std::lock_guard lock(mutex_);
    std::size_t watched = 0;
    for (const auto& [name, device] : devices_) {
        // Devices that failed to open count in the total but not as watched.
        watched += device->watching ? 1 : 0;
    }
    return std::to_string(devices_.size()) + " devices, " + std::to_string(watched) + " watched";
}

}  // namespace devhost
