// Property requests, device or stream: checked against the property sets the minidriver
// advertised before they reach it, answered from the item's value description for basic
// support, and otherwise sent as SRB_GET/SET_*_PROPERTY.
#pragma once

#include "platform/streamclass/ks.h"
#include "platform/streamclass/srb.h"
#include "platform/streamclass/strmini.h"

namespace streamclass::detail {

// Finds the set and item of `property` in `sets` and checks the request against the item:
// STATUS_NOT_FOUND for a set or item that is not advertised, STATUS_INVALID_PARAMETER unless
// exactly one of get, set and basic support is asked for, STATUS_INVALID_DEVICE_REQUEST for a
// direction the item does not support, STATUS_BUFFER_TOO_SMALL for a property part shorter than
// MinProperty or (get and set) a data part shorter than MinData.
NTSTATUS ValidatePropertyRequest(const KSPROPERTY_SET* sets, ULONG setCount,
                                 const KSPROPERTY& property, ULONG propertySize, ULONG dataSize,
                                 ULONG* setIndex, const KSPROPERTY_ITEM** item);

// Basic support answered from the item: 4 bytes of access flags, or the description (40 bytes,
// or all of it with the members lists when the buffer holds them).
NTSTATUS AnswerBasicSupport(const KSPROPERTY_ITEM& item, void* data, ULONG dataSize,
                            ULONG* bytesReturned);
// A set-support request: success when the device has `set`, or for GUID_NULL the GUIDs of all
// its sets (a size query with no data answers STATUS_BUFFER_OVERFLOW and the size needed).
NTSTATUS AnswerSetSupport(const KSPROPERTY_SET* sets, ULONG setCount, const GUID& set, void* data,
                          ULONG dataSize, ULONG* bytesReturned);

// Where a property request goes.
struct PropertyRoute {
    const KSPROPERTY_SET* sets;
    ULONG setCount;
    SRB_COMMAND getCommand;
    SRB_COMMAND setCommand;
    SrbKind kind;
    PVOID hwDeviceExtension;
    ULONG requestExtensionSize;
    HW_STREAM_OBJECT* streamObject;  // nullptr for device properties
    void (*entry)(HW_STREAM_REQUEST_BLOCK*);
};

NTSTATUS SendPropertyRequest(const PropertyRoute& route, const KSPROPERTY& property,
                             const void* instance, ULONG instanceSize, void* data, ULONG dataSize,
                             ULONG* bytesReturned);

}  // namespace streamclass::detail
