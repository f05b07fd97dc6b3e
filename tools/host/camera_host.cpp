/*
 * Drives one simulated camera through the bus, Plug and Play and the stream class driver. Plug
 * attaches the camera and records the installation, and Start plugs it if needed, loads the driver
 * once and adds the device. Unplug detaches the camera at the bus before the port removes it. A
 * replug retires the removed device with its physical device object and frees both only once the
 * device reports itself deleted. The destructor tears down the device, the retired devices and the
 * driver, then takes the objects off the bus.
 */
#include "tools/host/camera_host.h"

#include <utility>

#include "driver/framework/driver_entry.h"
#include "driver/framework/framework_device.h"

namespace host {

// Built once on first use and shared by every call.
const pnp::PackageManifest& PackageManifest() {
    static const pnp::PackageManifest manifest{
        {"USB\\VID_3C5E&PID_0752"},
        "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}",
        "Image",
        "orca2270",
        "Orca 2270 USB Camera",
        "Lensworks",
        {"ORCA2270.dll,Orca2270CoInstaller"},
    };
    return manifest;
}

CameraHost::CameraHost(sim::CameraOptions options)
    : camera_(std::make_shared<sim::Camera>(options)), bus_(std::make_unique<usb::Bus>()) {}

CameraHost::~CameraHost() {
    if (device_ != nullptr && !device_->Removed()) {
        device_->Remove(false);
    }
    device_.reset();
    for (Retired& retired : retired_) {
        retired.device.reset();
    }
    driver_.reset();
    if (pdo_ != nullptr) {
        pnp::DeviceRemoved(pdo_);
        bus_->Remove(pdo_);
    }
    for (const Retired& retired : retired_) {
        bus_->Remove(retired.pdo);
    }
    bus_.reset();
}

void CameraHost::AttachInstead(std::shared_ptr<usb::Device> device) {
    attached_ = std::move(device);
}

NTSTATUS CameraHost::Plug() {
    // A camera already on the bus and not pulled out is left as it is.
    if (pdo_ != nullptr && !pulledOut_) {
        return STATUS_SUCCESS;
    }
    if (pdo_ != nullptr) {
        Retire();
    }
    // A replug passes port_, the port the bus reported on the first plug.
    pdo_ = bus_->Attach(attached_ != nullptr ? attached_ : camera_, port_);
    if (pdo_ == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    port_ = bus_->PortNumber(pdo_);
    install_ = pnp::DeviceArrived(pdo_, PackageManifest());
    return install_.error == ERROR_SUCCESS ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CameraHost::Install() {
    if (pdo_ == nullptr) {
        pdo_ = bus_->Attach(attached_ != nullptr ? attached_ : camera_);
        if (pdo_ == nullptr) {
            return STATUS_NO_SUCH_DEVICE;
        }
        install_ = pnp::DeviceArrived(pdo_, PackageManifest());
        // A failed arrival, or one that found the device installed, ends here; a fresh arrival
        // that did not install goes on to an explicit installation.
        if (install_.error != ERROR_SUCCESS || install_.installed) {
            return install_.error == ERROR_SUCCESS ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
        }
    }
    install_ = pnp::InstallDevice(pdo_, PackageManifest());
    return install_.error == ERROR_SUCCESS ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CameraHost::Start() {
    const NTSTATUS plugged = Plug();
    if (!NT_SUCCESS(plugged)) {
        return plugged;
    }
    if (driver_ == nullptr) {
        const NTSTATUS status = streamclass::MiniDriver::Load(DriverEntry, "orca2270", &driver_);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return driver_->AddDevice(pdo_, &device_);
}

NTSTATUS CameraHost::Stop() {
    if (device_ == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    // Remove(false) is the orderly removal, unlike the Remove(true) used once the bus has lost the
    // camera.
    const NTSTATUS status = device_->Remove(false);
    device_.reset();
    return status;
}

NTSTATUS CameraHost::Unplug() {
    if (device_ == nullptr || device_->Removed()) {
        return STATUS_NO_SUCH_DEVICE;
    }
    // The bus loses the camera before the port hears of it, so requests made during the removal
    // fail as disconnected.
    bus_->Detach(pdo_);
    pulledOut_ = true;
    return device_->Remove(true);
}

void CameraHost::PullOut() {
    if (pdo_ != nullptr) {
        bus_->Detach(pdo_);
        pulledOut_ = true;
    }
}

void CameraHost::Retire() {
    if (device_ != nullptr && !device_->Removed()) {
        device_->Remove(true);  // pulled out, and the port has not heard of it yet
    }
    pnp::DeviceRemoved(pdo_);
    // The removed device is kept with its physical device object until ReapRetired finds it
    // deleted.
    retired_.push_back(Retired{std::move(device_), pdo_});
    pdo_ = nullptr;
    pulledOut_ = false;
    ReapRetired();
}

void CameraHost::ReapRetired() {
    std::erase_if(retired_, [this](Retired& retired) {
        // An entry is kept while its device exists and is not deleted; otherwise the device is
        // freed and its object taken off the bus.
        if (retired.device != nullptr && !retired.device->Deleted()) {
            return false;
        }
        retired.device.reset();
        bus_->Remove(retired.pdo);
        return true;
    });
}

CameraContext* CameraHost::Context() const {
    if (device_ == nullptr) {
        return nullptr;
    }
    return CameraOf(static_cast<FrameworkDevice*>(device_->HwDeviceExtension()));
}

NTSTATUS CameraHost::OpenFilter(std::unique_ptr<streamclass::KsFilter>* filter) {
    if (device_ == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    return device_->OpenFilter(filter);
}

KS_DATAFORMAT_VIDEOINFOHEADER FormatOfRange(const KS_DATARANGE_VIDEO* range) {
    // FormatSize is reset to the size of this format, replacing the value copied from the range.
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    format.DataFormat = range->DataRange;
    format.DataFormat.FormatSize = sizeof(format);
    format.VideoInfoHeader = range->VideoInfoHeader;
    return format;
}

}  // namespace host
