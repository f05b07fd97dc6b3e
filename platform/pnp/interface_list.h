// The device interfaces a program can open, with the name a user knows each device by: what the
// device host lists to its clients and what a program in the device's own process finds.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/types.h"

namespace pnp {

struct OpenableInterface {
    std::string path;
    GUID interfaceClass{};
    std::string friendlyName;  // the device's description from its instance key; may be empty
};

// The enabled interfaces of `interfaceClass` (every class when it is zero), in the order they
// were registered.
std::vector<OpenableInterface> EnabledInterfaces(const GUID& interfaceClass);

}  // namespace pnp
