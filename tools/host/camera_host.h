// The simulated camera plugged into the USB bus, with the driver loaded under the stream class
// port and started on it: everything a tool or a system test needs to talk to the camera as a
// client would. One host is one device.
#pragma once

#include <memory>
#include <vector>

#include "driver/camera/camera_context.h"
#include "platform/pnp/pnp.h"
#include "platform/streamclass/ksmedia.h"
#include "platform/streamclass/port.h"
#include "platform/usb/bus.h"
#include "sim/camera.h"

namespace host {

// The package's installation information: the camera's hardware ID, the image class, the driver
// and its co-installer ORCA2270.dll.
const pnp::PackageManifest& PackageManifest();

class CameraHost {
  public:
    explicit CameraHost(sim::CameraOptions options = {});
    ~CameraHost();
    CameraHost(const CameraHost&) = delete;
    CameraHost& operator=(const CameraHost&) = delete;

    // What the bus sees on the camera's port instead of the camera itself, from the next Plug on
    // (a test double that passes the camera's control transfers on, say).
    void AttachInstead(std::shared_ptr<usb::Device> device);
    // Plugs the camera into the bus (the hub reads its device descriptor); Plug and Play installs
    // it when it was never installed in this system root. STATUS_UNSUCCESSFUL when the
    // installation fails (LastInstall says why). A camera pulled out (Unplug, PullOut) goes back
    // into the port it came from: a new physical device object of the same instance, which Plug
    // and Play finds installed; the device of its last arrival stays until its last pin closes.
    NTSTATUS Plug();
    // Plugs the camera in if needed and installs it, also when it was installed before.
    NTSTATUS Install();
    // What the last installation (by Plug or Install) did.
    const pnp::InstallResult& LastInstall() const { return install_; }
    // Plugs the camera in if needed, loads the driver and starts the device; the status of the
    // first step that failed.
    NTSTATUS Start();
    // Uninitialises the device (SRB_UNINITIALIZE_DEVICE); its status.
    NTSTATUS Stop();
    // The camera is pulled out of a started device: the hub loses it at once (requests at the bus
    // end with STATUS_DEVICE_NOT_CONNECTED), then the port learns of it (SRB_SURPRISE_REMOVAL and
    // SRB_UNINITIALIZE_DEVICE). The status of the port's removal. The camera record stays readable
    // until the last pin closes.
    NTSTATUS Unplug();
    // The first half of Unplug on its own: the hub loses the camera, and from now on requests at
    // the bus end with STATUS_DEVICE_NOT_CONNECTED; the port has not heard of it yet. Unplug
    // finishes the removal.
    void PullOut();

    bool Started() const { return device_ != nullptr; }
    // On the bus, not pulled out.
    bool Plugged() const { return pdo_ != nullptr && !pulledOut_; }
    sim::Camera& Camera() { return *camera_; }
    usb::Bus& Bus() { return *bus_; }
    DEVICE_OBJECT* PhysicalDevice() const { return pdo_; }
    streamclass::Device* Device() const { return device_.get(); }
    // The driver's camera record of the started device.
    CameraContext* Context() const;

    NTSTATUS OpenFilter(std::unique_ptr<streamclass::KsFilter>* filter);

  private:
    // The device of the last arrival, before the camera goes back in.
    void Retire();
    // Deletes the physical device objects of retired devices whose last pin has closed.
    void ReapRetired();

    struct Retired {
        std::unique_ptr<streamclass::Device> device;
        DEVICE_OBJECT* pdo;
    };

    std::shared_ptr<sim::Camera> camera_;
    std::shared_ptr<usb::Device> attached_;
    std::unique_ptr<usb::Bus> bus_;
    DEVICE_OBJECT* pdo_ = nullptr;
    pnp::InstallResult install_;
    std::unique_ptr<streamclass::MiniDriver> driver_;
    std::unique_ptr<streamclass::Device> device_;
    bool pulledOut_ = false;
    ULONG port_ = 0;  // the bus port the camera was first plugged into
    std::vector<Retired> retired_;
};

// The format a client opens for a range exactly as the pin offers it (no intersection).
KS_DATAFORMAT_VIDEOINFOHEADER FormatOfRange(const KS_DATARANGE_VIDEO* range);

}  // namespace host
