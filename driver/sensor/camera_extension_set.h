// The GUID of the driver's private property set. User mode shares it: the proxy extension sends
// its requests to this set, and its interface and handler class carry the same GUID.
#pragma once

#include "platform/kernel/types.h"

// {4974E468-F177-4F9E-BEDE-7B5FE021875D}
inline constexpr GUID PROPSETID_CameraExtension = {
    0x4974E468, 0xF177, 0x4F9E, {0xBE, 0xDE, 0x7B, 0x5F, 0xE0, 0x21, 0x87, 0x5D}};
