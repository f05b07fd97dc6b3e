// The USBD helpers that client drivers call to walk a configuration descriptor and to build the
// select-configuration request for it.
#pragma once

#include "platform/usb/usb.h"

// The first interface descriptor at or after `startPosition` that matches every argument that is
// not -1, or nullptr. Only the wTotalLength bytes of the configuration are read; a descriptor
// that is shorter than its header or runs past the end stops the walk.
USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(
    USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor, PVOID startPosition,
    LONG interfaceNumber, LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass,
    LONG interfaceProtocol);

// A select-configuration URB for the interfaces of `interfaceList` (ended by an entry whose
// InterfaceDescriptor is nullptr), from non-paged pool; the caller frees it with ExFreePool. Each
// list entry's Interface points at its record inside the URB. nullptr when the pool is exhausted.
URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor,
                                       USBD_INTERFACE_LIST_ENTRY* interfaceList);
