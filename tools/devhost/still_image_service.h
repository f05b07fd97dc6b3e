// The still-image service of the device host. It keeps the still-image devices (the enabled
// interfaces of the still-image class whose driver keys name them in "CreateFileName"), opens
// each device's filter and enables its button event, and on each signal starts the applications
// registered for that device's events (platform/sti/registration.h) as programs of their own:
// the registered command line, split into words, then "/StiDevice:NAME /StiEvent:{GUID}"
// (platform/sti/command_line.h). The event is reported with the GUID of the camera's button
// event set, KSEVENTSETID_VIDCAPTOSTI. Started applications find the host's system root in
// ORCA_SYSTEM_ROOT. The registry is read at each event, so a registration counts from the next
// press on.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/ntstatus.h"
#include "platform/sti/device_list.h"
#include "platform/streamclass/client.h"

namespace devhost {

class StillImageService {
  public:
    StillImageService();
    // Stops watching every device.
    ~StillImageService();
    StillImageService(const StillImageService&) = delete;
    StillImageService& operator=(const StillImageService&) = delete;

    // Takes up the still-image devices there are now and forgets those that went; call it once
    // the camera has started and whenever a device may have arrived.
    void Refresh();
    // Disables every device's event and closes its filter; call it before the devices go.
    void Stop();

    // The last event of a device: STATUS_NO_MORE_ENTRIES before the first, STATUS_NOT_FOUND
    // for a name that is not a still-image device of the service.
    NTSTATUS LastNotification(const std::string& device, GUID* event,
                              std::vector<std::uint8_t>* data);
    // Off, the device's events are ignored (neither kept nor acted on) until it is on again.
    NTSTATUS EnableNotifications(const std::string& device, bool enable);
    // "N devices, M watched" for the host's status.
    std::string Summary();

  private:
    struct Device {
        sti::StiDeviceInformation information;
        std::mutex handlesMutex;  // the filter and event, between the watch and Stop
        std::unique_ptr<streamclass::KsFilter> filter;
        std::unique_ptr<streamclass::KsEvent> event;
        std::thread watch;
        std::atomic<bool> watching{false};
        std::atomic<bool> enabled{true};
        std::optional<GUID> lastEvent;  // under mutex_
    };
    void Watch(Device* device);
    void Launch(const Device& device, const GUID& event);
    static void Release(Device* device);

    std::mutex refreshMutex_;  // one Refresh or Stop at a time
    std::mutex mutex_;         // the map and each device's last event
    std::map<std::string, std::unique_ptr<Device>> devices_;
};

}  // namespace devhost
