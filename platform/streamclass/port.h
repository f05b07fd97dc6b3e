// The stream class port: loads a minidriver, creates a class device object for each device that
// arrives, sends the minidriver its adapter and stream requests, and gives clients filters on
// the started devices.
//
// The port checks its minidriver the way a test wants a fault to show: a request block completed
// twice or never sent, an adapter request not completed within the completion bound, or a device
// removed while stream requests are still outstanding is reported with kernel::ReportFault.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/io.h"
#include "platform/kernel/ntstatus.h"
#include "platform/streamclass/client.h"
#include "platform/streamclass/strmini.h"

namespace streamclass {

using DriverEntryRoutine = NTSTATUS (*)(DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath);

namespace detail {
class PortDevice;
}

// How long the port waits for a request it must see completed (real time, whatever the kernel's
// time scale): 30 seconds unless a test shortens it.
std::chrono::milliseconds CompletionBound();
void SetCompletionBound(std::chrono::milliseconds bound);

// A device as the port drives it. Copies share the same device.
class Device {
  public:
    explicit Device(std::shared_ptr<detail::PortDevice> device);

    // SRB_CHANGE_POWER_STATE with `state`.
    NTSTATUS SetPowerState(DEVICE_POWER_STATE state);
    // An adapter request that carries no data, as the system sends it now and then
    // (SRB_NOTIFY_IDLE_STATE, SRB_PAGING_OUT_DRIVER); the minidriver's status.
    NTSTATUS Notify(SRB_COMMAND command);
    // SRB_SURPRISE_REMOVAL when `surprise`, then SRB_UNINITIALIZE_DEVICE (its status is the
    // result). The class device object goes away when the last pin of the device is closed.
    NTSTATUS Remove(bool surprise);
    bool Removed() const;
    // Removed, and its last pin closed: the class device object is gone, and with it what the
    // device held of the physical device object below it.
    bool Deleted() const;

    // A filter for clients; STATUS_DEVICE_NOT_CONNECTED once the device is removed.
    NTSTATUS OpenFilter(std::unique_ptr<KsFilter>* filter);

    DEVICE_OBJECT* ClassDeviceObject() const;
    PVOID HwDeviceExtension() const;
    // The buffer size the minidriver asked for its stream descriptor at initialisation.
    ULONG StreamDescriptorSize() const;

  private:
    std::shared_ptr<detail::PortDevice> device_;
};

// Opens the device behind a device interface path, as a client's CreateFile does: the port
// registers an interface of each category of a device's topology when the device starts, and
// disables them at its removal. STATUS_OBJECT_NAME_NOT_FOUND when no started device has it.
NTSTATUS OpenDeviceInterface(const std::string& path, std::unique_ptr<KsFilter>* filter);

// A loaded minidriver. Destroying it removes the devices still present and unloads the driver.
class MiniDriver {
  public:
    // Creates the driver object "\Driver\<serviceName>" and calls `entry` with the registry path
    // "\Registry\Machine\System\CurrentControlSet\Services\<serviceName>". The entry's status is
    // returned unchanged; on failure nothing stays loaded.
    static NTSTATUS Load(DriverEntryRoutine entry, const std::string& serviceName,
                         std::unique_ptr<MiniDriver>* driver);
    // The same for a module ("orca2270.sys"): its "DriverEntry" symbol, the service named after
    // the file without its extension.
    static NTSTATUS LoadModule(const std::string& path, std::unique_ptr<MiniDriver>* driver);

    ~MiniDriver();
    MiniDriver(const MiniDriver&) = delete;
    MiniDriver& operator=(const MiniDriver&) = delete;

    DRIVER_OBJECT* DriverObject() const { return driverObject_; }

    // Device arrival: the driver's AddDevice over `physicalDeviceObject`, then the start
    // sequence (SRB_INITIALIZE_DEVICE, SRB_GET_STREAM_INFO, SRB_INITIALIZATION_COMPLETE). A
    // failed start leaves nothing behind and returns the failing request's status.
    NTSTATUS AddDevice(DEVICE_OBJECT* physicalDeviceObject, std::unique_ptr<Device>* device);

  private:
    MiniDriver(DRIVER_OBJECT* driverObject, std::u16string registryPath, void* module);

    DRIVER_OBJECT* driverObject_;
    std::u16string registryPath_;
    void* module_;  // dlopen handle, or nullptr for a linked-in driver
    std::vector<std::shared_ptr<detail::PortDevice>> devices_;
};

}  // namespace streamclass
