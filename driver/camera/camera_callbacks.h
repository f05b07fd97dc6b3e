// The camera layer's entry points and the table the framework calls them through.
#pragma once

#include "driver/framework/framework_device.h"

NTSTATUS Initialize(DEVICE_OBJECT* busDevice, CameraContext* context);
NTSTATUS Uninitialize(DEVICE_OBJECT* busDevice, CameraContext* context);
NTSTATUS Configure(DEVICE_OBJECT* busDevice, CameraContext* context,
                   USBD_INTERFACE_INFORMATION* interfaceInfo,
                   USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor, ULONG pipeCount,
                   UCHAR* pipeConfig, USB_DEVICE_DESCRIPTOR* deviceDescriptor);
NTSTATUS SaveState(DEVICE_OBJECT* busDevice, CameraContext* context);
NTSTATUS RestoreState(DEVICE_OBJECT* busDevice, CameraContext* context);
NTSTATUS AllocateBandwidth(DEVICE_OBJECT* busDevice, CameraContext* context, ULONG* rawFrameBytes,
                           KS_DATAFORMAT_VIDEOINFOHEADER* format, ULONG streamNumber);
NTSTATUS FreeBandwidth(DEVICE_OBJECT* busDevice, CameraContext* context, ULONG streamNumber);

// Frame assembly: called by the packet walk for every packet, under the stream's channel lock.
ULONG ProcessPacket(DEVICE_OBJECT* busDevice, CameraContext* context,
                    CameraFrameContext* frameContext, USBD_ISO_PACKET_DESCRIPTOR* syncPacket,
                    PVOID syncByte, USBD_ISO_PACKET_DESCRIPTOR* dataPacket, PVOID dataPointer,
                    BOOLEAN* frameIsNew, ULONG* packetFlags, ULONG* dataOffset);
void NewFrame(CameraContext* context, CameraFrameContext* frameContext, ULONG streamNumber,
              ULONG* frameBytesAvailable);

NTSTATUS StartCapture(DEVICE_OBJECT* busDevice, CameraContext* context, ULONG streamNumber);
NTSTATUS StopCapture(DEVICE_OBJECT* busDevice, CameraContext* context, ULONG streamNumber);

// The alternate setting tried first for a stream of `width`: 1 up to 320 pixels, else 2.
UCHAR FirstAlternateSetting(LONG width);

extern const CameraCallbacks CameraCallbackTable;
constexpr ULONG kCameraOptions = kOptionStillNeedsVideoFormat | kOptionButtonEvents;  // 0x0C
