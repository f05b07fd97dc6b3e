// Loading and unloading a minidriver, device arrival, and the Device handle the port gives out.

#include <dlfcn.h>

#include <filesystem>
#include <utility>

#include "platform/kernel/device_interface.h"
#include "platform/kernel/fault.h"
#include "platform/kernel/rtl.h"
#include "platform/streamclass/class_device.h"
#include "platform/streamclass/in_process_client.h"
#include "platform/streamclass/port.h"

namespace streamclass {

// ---- Device -------------------------------------------------------------------------------------

Device::Device(std::shared_ptr<detail::PortDevice> device) : device_(std::move(device)) {}

// Once the device is removed, the request is refused here; otherwise the power change goes through
// the port device.
NTSTATUS Device::SetPowerState(DEVICE_POWER_STATE state) {
    if (device_->Removed()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    return device_->ChangePowerState(state);
}

// There is no Removed check here, so what a second removal does is left to the port device's
// Remove.
NTSTATUS Device::Remove(bool surprise) {
    return device_->Remove(surprise);
}

NTSTATUS Device::Notify(SRB_COMMAND command) {
    if (device_->Removed()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    return device_->Notify(command);
}

bool Device::Removed() const {
    return device_->Removed();
}

bool Device::Deleted() const {
    return device_->Deleted();
}

// Each call makes a new in-process filter over the shared port device, so several filters can be
// open on one device.
NTSTATUS Device::OpenFilter(std::unique_ptr<KsFilter>* filter) {
    if (device_->Removed()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    *filter = detail::MakeInProcessFilter(device_);
    return STATUS_SUCCESS;
}

// The lookup goes from the path to the physical device object to the port device. A device that is
// found but already removed is reported the same way as one that is not found.
NTSTATUS OpenDeviceInterface(const std::string& path, std::unique_ptr<KsFilter>* filter) {
    DEVICE_OBJECT* physical = kernel::DeviceOfInterface(path);
    std::shared_ptr<detail::PortDevice> device =
        physical == nullptr ? nullptr : detail::FindDeviceOnPhysicalDevice(physical);
    if (device == nullptr || device->Removed()) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    *filter = detail::MakeInProcessFilter(device);
    return STATUS_SUCCESS;
}

DEVICE_OBJECT* Device::ClassDeviceObject() const {
    return device_->ClassDeviceObject();
}

PVOID Device::HwDeviceExtension() const {
    return device_->HwDeviceExtension();
}

ULONG Device::StreamDescriptorSize() const {
    return device_->StreamDescriptorSize();
}

// ---- MiniDriver ---------------------------------------------------------------------------------

namespace {

// This is the prefix of the registry path, and Load appends the service name: the service "cam"
// gives "...\\Services\\cam".
constexpr char kServicesKey[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";

}  // namespace

MiniDriver::MiniDriver(DRIVER_OBJECT* driverObject, std::u16string registryPath, void* module)
    : driverObject_(driverObject), registryPath_(std::move(registryPath)), module_(module) {}

NTSTATUS MiniDriver::Load(DriverEntryRoutine entry, const std::string& serviceName,
                          std::unique_ptr<MiniDriver>* driver) {
    DRIVER_OBJECT* driverObject = IoCreateDriverObject(("\\Driver\\" + serviceName).c_str());
    std::unique_ptr<MiniDriver> loaded(
        new MiniDriver(driverObject, kernel::ToUtf16(kServicesKey + serviceName), nullptr));
    UNICODE_STRING registryPath;
    // The UNICODE_STRING borrows registryPath_'s buffer, which stays valid as long as the
    // MiniDriver lives. Length counts bytes, not characters, so a 60-character path gives 120, and
    // no terminator is counted.
    registryPath.Buffer = loaded->registryPath_.data();
    registryPath.Length = static_cast<USHORT>(loaded->registryPath_.size() * sizeof(WCHAR));
    registryPath.MaximumLength = registryPath.Length;

    const NTSTATUS status = entry(driverObject, &registryPath);
    if (!NT_SUCCESS(status)) {
        return status;  // the destructor deletes the driver object
    }
    *driver = std::move(loaded);
    return status;
}

NTSTATUS MiniDriver::LoadModule(const std::string& path, std::unique_ptr<MiniDriver>* driver) {
    // RTLD_NOW resolves every symbol at load, so a missing import fails here rather than in a
    // later call. RTLD_LOCAL keeps the module's symbols out of the global namespace.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto entry = reinterpret_cast<DriverEntryRoutine>(dlsym(module, "DriverEntry"));
    if (entry == nullptr) {
        dlclose(module);
        return STATUS_PROCEDURE_NOT_FOUND;
    }
    std::unique_ptr<MiniDriver> loaded;
    // The service name is the file name without its directory or extension: "/drivers/cam.sys"
    // gives "cam".
    const NTSTATUS status = Load(entry, std::filesystem::path(path).stem().string(), &loaded);
    if (!NT_SUCCESS(status)) {
        dlclose(module);
        return status;
    }
    // module_ is set only after Load succeeds, so when Load fails the discarded MiniDriver does
    // not dlclose the module, and the dlclose above is the only one.
    loaded->module_ = module;
    *driver = std::move(loaded);
    return status;
}

// Each device not yet removed gets an ordinary (non-surprise) removal, and then the loop checks
// whether any class device object still exists.
MiniDriver::~MiniDriver() {
    bool devicesLeft = false;
    for (const auto& device : devices_) {
        if (!device->Removed()) {
            device->Remove(false);
        }
        devicesLeft = devicesLeft || !device->Deleted();
    }
    if (devicesLeft) {
        // Pins still open keep their class device objects; the driver must stay with them.
        kernel::ReportFault("stream class: minidriver unloaded while pins of its devices are open");
        // On this path the driver object and the module are both left in place for the open pins.
        return;
    }
    IoDeleteDriverObject(driverObject_);
    if (module_ != nullptr) {
        dlclose(module_);
    }
}

NTSTATUS MiniDriver::AddDevice(DEVICE_OBJECT* physicalDeviceObject,
                               std::unique_ptr<Device>* device) {
    const PDRIVER_ADD_DEVICE addDevice = driverObject_->DriverExtension->AddDevice;
    if (addDevice == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;  // the driver never registered with the class
    }
    NTSTATUS status = addDevice(driverObject_, physicalDeviceObject);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The port device is found through the physical device object, so AddDevice must have created
    // a class device object over it. Success without one is reported as a fault.
    std::shared_ptr<detail::PortDevice> added =
        detail::FindDeviceOnPhysicalDevice(physicalDeviceObject);
    if (added == nullptr) {
        kernel::ReportFault("stream class: AddDevice succeeded without a class device object");
        return STATUS_INTERNAL_ERROR;
    }
    // If the start sequence fails, Discard undoes the device so that the MiniDriver keeps nothing
    // of it.
    status = added->Start();
    if (!NT_SUCCESS(status)) {
        added->Discard();
        return status;
    }
    // Devices removed and deleted are kept no longer: a camera unplugged and plugged in again
    // and again would otherwise pile them up.
    std::erase_if(devices_, [](const auto& kept) { return kept->Deleted(); });
    // Pruning happens only when another device arrives, so deleted devices stay in the list until
    // then.
    devices_.push_back(added);
    *device = std::make_unique<Device>(std::move(added));
    return STATUS_SUCCESS;
}

}  // namespace streamclass
