// The still-image device interface class: the driver registers it on the camera and the
// still-image service and its clients find still-image devices by it.
#pragma once

#include "platform/kernel/types.h"

// {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}: still-image devices (also their setup class, "Image").
inline constexpr GUID GUID_DEVINTERFACE_IMAGE = {
    0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
