// What a program hears of a device request that the driver or the stream class ended: the
// status as DeviceIoControl reports it through the thread's last error, folded into an HRESULT.
#pragma once

#include "platform/com/unknown.h"

namespace ksproxy {

HRESULT HResultFromDeviceStatus(NTSTATUS status);

}  // namespace ksproxy
