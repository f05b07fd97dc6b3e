// How the user-mode half of this process reaches the devices: the device host of the system root
// (the default, as programs reach the kernel's devices through their handles), or the devices of
// this very process (tests and `orcactl --no-host`, where the camera runs in process). The proxy's
// filters and the system device enumerator ask the access chosen here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/pnp/interface_list.h"
#include "platform/streamclass/client.h"

namespace ksproxy {

class DeviceAccess {
  public:
    virtual ~DeviceAccess() = default;
    // The enabled interfaces of `interfaceClass`; a failure to reach the devices is a status.
    virtual NTSTATUS List(const GUID& interfaceClass,
                          std::vector<pnp::OpenableInterface>* interfaces) = 0;
    // Opens the device behind an interface path, as CreateFile does.
    virtual NTSTATUS Open(const std::string& path,
                          std::unique_ptr<streamclass::KsFilter>* filter) = 0;
};

// The devices of this process's own kernel stand-in.
std::shared_ptr<DeviceAccess> InProcessDevices();
// The devices of the system root's device host, reached through one connection of the process,
// made at the first call and made again after the host went away.
std::shared_ptr<DeviceAccess> HostDevices();

// The access the proxy uses from now on; nullptr goes back to the default, the device host.
void SetDeviceAccess(std::shared_ptr<DeviceAccess> access);
std::shared_ptr<DeviceAccess> CurrentDeviceAccess();

}  // namespace ksproxy
