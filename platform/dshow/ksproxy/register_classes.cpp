/*
 * Registers the platform's DirectShow classes first, then adds the proxy's system device
 * enumerator to the same built-in class table.
 */
#include "platform/dshow/ksproxy/register_classes.h"

#include "platform/com/builtin_classes.h"
#include "platform/dshow/guids.h"
#include "platform/dshow/ksproxy/device_enumerator.h"
#include "platform/dshow/register_classes.h"

namespace ksproxy {

void RegisterClasses() {
    dshow::RegisterClasses();
    com::RegisterBuiltInClass(CLSID_SystemDeviceEnum, CreateSystemDeviceEnum);
}

}  // namespace ksproxy
