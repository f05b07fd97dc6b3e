#include "platform/pnp/interface_list.h"

#include "platform/kernel/device_interface.h"
#include "platform/kernel/io.h"
#include "platform/pnp/pnp.h"
#include "platform/registry/win32_key.h"
#include "platform/registry/winerror.h"

namespace pnp {
namespace {

// The name a user knows the device by: its description in its instance key, as Plug and Play
// wrote it at installation.
std::string FriendlyName(const kernel::DeviceInterface& entry) {
    const DEVICE_OBJECT* device = kernel::DeviceOfInterface(entry.symbolicLink);
    std::string name;
    registry::Key key;
    if (device == nullptr || device->DeviceNode == nullptr ||
        key.Open(InstanceKeyPath(device->DeviceNode->instanceId)) != ERROR_SUCCESS ||
        !registry::ReadString(key.get(), "DeviceDesc", &name)) {
        return "";
    }
    return name;
}

}  // namespace

std::vector<OpenableInterface> EnabledInterfaces(const GUID& interfaceClass) {
    const std::vector<kernel::DeviceInterface> all =
        interfaceClass == GUID{} ? kernel::ListAllDeviceInterfaces()
                                 : kernel::ListDeviceInterfaces(interfaceClass);
    std::vector<OpenableInterface> list;
    for (const kernel::DeviceInterface& entry : all) {
        if (entry.enabled) {
            list.push_back({entry.symbolicLink, entry.interfaceClass, FriendlyName(entry)});
        }
    }
    return list;
}

}  // namespace pnp
