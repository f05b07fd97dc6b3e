// USB descriptors, URBs, USBD status codes and the internal IOCTLs of the USB bus driver, laid
// out as a 64-bit client sees them, with the inline builders that fill the common URBs.
#pragma once

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

// ---------------------------------------------------------------------------------------------
// Descriptors (byte-packed, exactly as they travel on the wire).

constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 0x01;
constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 0x02;
constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 0x03;
constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 0x04;
constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 0x05;

constexpr UCHAR USB_ENDPOINT_DIRECTION_MASK = 0x80;
constexpr UCHAR USB_ENDPOINT_TYPE_MASK = 0x03;
constexpr UCHAR USB_ENDPOINT_TYPE_CONTROL = 0x00;
constexpr UCHAR USB_ENDPOINT_TYPE_ISOCHRONOUS = 0x01;
constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 0x02;
constexpr UCHAR USB_ENDPOINT_TYPE_INTERRUPT = 0x03;

inline bool USB_ENDPOINT_DIRECTION_IN(UCHAR address) {
    return (address & USB_ENDPOINT_DIRECTION_MASK) != 0;
}

// Standard request codes (bRequest of a standard control transfer).
constexpr UCHAR USB_REQUEST_GET_STATUS = 0x00;
constexpr UCHAR USB_REQUEST_CLEAR_FEATURE = 0x01;
constexpr UCHAR USB_REQUEST_SET_FEATURE = 0x03;
constexpr UCHAR USB_REQUEST_SET_ADDRESS = 0x05;
constexpr UCHAR USB_REQUEST_GET_DESCRIPTOR = 0x06;
constexpr UCHAR USB_REQUEST_SET_DESCRIPTOR = 0x07;
constexpr UCHAR USB_REQUEST_GET_CONFIGURATION = 0x08;
constexpr UCHAR USB_REQUEST_SET_CONFIGURATION = 0x09;
constexpr UCHAR USB_REQUEST_GET_INTERFACE = 0x0A;
constexpr UCHAR USB_REQUEST_SET_INTERFACE = 0x0B;

#pragma pack(push, 1)

struct USB_COMMON_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
};
static_assert(sizeof(USB_COMMON_DESCRIPTOR) == 2);

struct USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
};
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);

struct USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    UCHAR MaxPower;
};
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);

struct USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
};
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);

struct USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    USHORT wMaxPacketSize;
    UCHAR bInterval;
};
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

#pragma pack(pop)

// ---------------------------------------------------------------------------------------------
// USBD status codes. Success and pending are non-negative, errors have the top bit set.

using USBD_STATUS = LONG;

constexpr USBD_STATUS UsbdStatus(std::uint32_t value) {
    return static_cast<USBD_STATUS>(value);
}

constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
constexpr USBD_STATUS USBD_STATUS_PENDING = UsbdStatus(0x40000000);
constexpr USBD_STATUS USBD_STATUS_STALL_PID = UsbdStatus(0xC0000004);
constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = UsbdStatus(0xC0000005);
constexpr USBD_STATUS USBD_STATUS_BAD_START_FRAME = UsbdStatus(0xC0000A00);
constexpr USBD_STATUS USBD_STATUS_ISOCH_REQUEST_FAILED = UsbdStatus(0xC0006000);
constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = UsbdStatus(0xC0007000);
constexpr USBD_STATUS USBD_STATUS_CANCELED = UsbdStatus(0xC0010000);
constexpr USBD_STATUS USBD_STATUS_ISO_NOT_ACCESSED_BY_HW = UsbdStatus(0xC0020000);
constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = UsbdStatus(0x80000200);
constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = UsbdStatus(0x80000300);
constexpr USBD_STATUS USBD_STATUS_NO_BANDWIDTH = UsbdStatus(0x80000700);

inline bool USBD_SUCCESS(USBD_STATUS status) {
    return status >= 0;
}
inline bool USBD_PENDING(USBD_STATUS status) {
    return (static_cast<std::uint32_t>(status) >> 30) == 1;
}
inline bool USBD_ERROR(USBD_STATUS status) {
    return status < 0;
}

// ---------------------------------------------------------------------------------------------
// Internal device-control requests of the bus driver. The URB (or the ULONG that receives the
// port status) travels in Parameters.Others.Argument1 of the bus driver's stack location.

constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = 0x00220003;
constexpr ULONG IOCTL_INTERNAL_USB_ENABLE_PORT = 0x0022000F;
constexpr ULONG IOCTL_INTERNAL_USB_GET_PORT_STATUS = 0x00220013;

constexpr ULONG USBD_PORT_ENABLED = 0x00000001;
constexpr ULONG USBD_PORT_CONNECTED = 0x00000002;

// ---------------------------------------------------------------------------------------------
// Pipe and interface information returned by configuration and interface selection.

enum USBD_PIPE_TYPE : ULONG {
    UsbdPipeTypeControl = 0,
    UsbdPipeTypeIsochronous = 1,
    UsbdPipeTypeBulk = 2,
    UsbdPipeTypeInterrupt = 3,
};

using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;

// What USBD_CreateConfigurationRequestEx puts into every pipe; the caller may change it.
constexpr ULONG USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE = 4096;

struct USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};
static_assert(sizeof(USBD_PIPE_INFORMATION) == 24);

struct USBD_INTERFACE_INFORMATION {
    USHORT Length;  // of this record with all its pipes
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];  // NumberOfPipes entries
};
static_assert(sizeof(USBD_INTERFACE_INFORMATION) == 48);
static_assert(offsetof(USBD_INTERFACE_INFORMATION, Pipes) == 24);

// Size of an interface information record with `pipes` pipes.
constexpr ULONG GET_USBD_INTERFACE_SIZE(ULONG pipes) {
    return static_cast<ULONG>(offsetof(USBD_INTERFACE_INFORMATION, Pipes) +
                              pipes * sizeof(USBD_PIPE_INFORMATION));
}

struct USBD_INTERFACE_LIST_ENTRY {
    USB_INTERFACE_DESCRIPTOR* InterfaceDescriptor;  // nullptr ends the list
    USBD_INTERFACE_INFORMATION* Interface;          // filled in by the request builder
};

struct USBD_ISO_PACKET_DESCRIPTOR {
    ULONG Offset;  // in: where the packet starts in the transfer buffer
    ULONG Length;  // out: bytes received
    USBD_STATUS Status;
};
static_assert(sizeof(USBD_ISO_PACKET_DESCRIPTOR) == 12);

// ---------------------------------------------------------------------------------------------
// URBs.

constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
constexpr USHORT URB_FUNCTION_GET_CURRENT_FRAME_NUMBER = 0x0007;
constexpr USHORT URB_FUNCTION_CONTROL_TRANSFER = 0x0008;
constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
constexpr USHORT URB_FUNCTION_ISOCH_TRANSFER = 0x000A;
constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;
constexpr USHORT URB_FUNCTION_VENDOR_INTERFACE = 0x0018;
constexpr USHORT URB_FUNCTION_VENDOR_ENDPOINT = 0x0019;
constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;
constexpr USHORT URB_FUNCTION_RESET_PIPE = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;

constexpr ULONG USBD_TRANSFER_DIRECTION_OUT = 0;
constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 1;
constexpr ULONG USBD_SHORT_TRANSFER_OK = 2;
constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 4;

union URB;

struct _URB_HEADER {
    USHORT Length;  // of the whole URB
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};
static_assert(sizeof(_URB_HEADER) == 24);

// Work area of the host controller.
struct _URB_HCD_AREA {
    PVOID Reserved8[8];
};
static_assert(sizeof(_URB_HCD_AREA) == 64);

struct _URB_SELECT_CONFIGURATION {
    _URB_HEADER Hdr;
    USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor;  // nullptr unconfigures the device
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;  // one record per interface, each behind the previous
};
static_assert(offsetof(_URB_SELECT_CONFIGURATION, Interface) == 40);

struct _URB_SELECT_INTERFACE {
    _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};
static_assert(offsetof(_URB_SELECT_INTERFACE, Interface) == 32);

// Size of a select-interface URB for an interface with `pipes` pipes.
constexpr ULONG GET_SELECT_INTERFACE_REQUEST_SIZE(ULONG pipes) {
    return static_cast<ULONG>(offsetof(_URB_SELECT_INTERFACE, Interface)) +
           GET_USBD_INTERFACE_SIZE(pipes);
}
static_assert(GET_SELECT_INTERFACE_REQUEST_SIZE(0) == 56);

struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;  // in: buffer size; out: bytes returned
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};
static_assert(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST) == 136);

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;  // in: data stage length; out: bytes moved
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};
static_assert(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 136);

struct _URB_ISOCH_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
    ULONG StartFrame;  // in unless ASAP; out: the frame the transfer started in
    ULONG NumberOfPackets;
    ULONG ErrorCount;
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];  // NumberOfPackets entries
};
static_assert(offsetof(_URB_ISOCH_TRANSFER, IsoPacket) == 140);

// Size of an isochronous URB with room for `packets` packet descriptors.
constexpr ULONG GET_ISO_URB_SIZE(ULONG packets) {
    return static_cast<ULONG>(offsetof(_URB_ISOCH_TRANSFER, IsoPacket) +
                              packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
}
static_assert(GET_ISO_URB_SIZE(33) == 536);

struct _URB_PIPE_REQUEST {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};
static_assert(sizeof(_URB_PIPE_REQUEST) == 40);

struct _URB_GET_CURRENT_FRAME_NUMBER {
    _URB_HEADER Hdr;
    ULONG FrameNumber;
};
static_assert(sizeof(_URB_GET_CURRENT_FRAME_NUMBER) == 32);

union URB {
    _URB_HEADER UrbHeader;
    _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    _URB_SELECT_INTERFACE UrbSelectInterface;
    _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
    _URB_PIPE_REQUEST UrbPipeRequest;
    _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
};
static_assert(sizeof(URB) == 152);

// ---------------------------------------------------------------------------------------------
// Builders. Each fills the header and the request fields and leaves the rest of the URB alone.

inline void UsbBuildGetDescriptorRequest(URB* urb, USHORT length, UCHAR descriptorType, UCHAR index,
                                         USHORT languageId, PVOID transferBuffer,
                                         PVOID transferBufferMdl, ULONG transferBufferLength,
                                         URB* link) {
    _URB_CONTROL_DESCRIPTOR_REQUEST& request = urb->UrbControlDescriptorRequest;
    request.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    request.Hdr.Length = length;
    request.TransferBufferLength = transferBufferLength;
    request.TransferBufferMDL = transferBufferMdl;
    request.TransferBuffer = transferBuffer;
    request.DescriptorType = descriptorType;
    request.Index = index;
    request.LanguageId = languageId;
    request.UrbLink = link;
}

// `function` is one of URB_FUNCTION_VENDOR_DEVICE, _INTERFACE or _ENDPOINT.
inline void UsbBuildVendorRequest(URB* urb, USHORT function, USHORT length, ULONG transferFlags,
                                  UCHAR reservedBits, UCHAR request, USHORT value, USHORT index,
                                  PVOID transferBuffer, PVOID transferBufferMdl,
                                  ULONG transferBufferLength, URB* link) {
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& vendor = urb->UrbControlVendorClassRequest;
    vendor.Hdr.Function = function;
    vendor.Hdr.Length = length;
    vendor.TransferBufferLength = transferBufferLength;
    vendor.TransferBufferMDL = transferBufferMdl;
    vendor.TransferBuffer = transferBuffer;
    vendor.RequestTypeReservedBits = reservedBits;
    vendor.Request = request;
    vendor.Value = value;
    vendor.Index = index;
    vendor.TransferFlags = transferFlags;
    vendor.UrbLink = link;
}

// `length` is GET_SELECT_INTERFACE_REQUEST_SIZE of the interface's pipe count; the caller fills
// the pipes' input fields (MaximumTransferSize, PipeFlags) and Interface.Length.
inline void UsbBuildSelectInterfaceRequest(URB* urb, USHORT length,
                                           USBD_CONFIGURATION_HANDLE configurationHandle,
                                           UCHAR interfaceNumber, UCHAR alternateSetting) {
    _URB_SELECT_INTERFACE& select = urb->UrbSelectInterface;
    select.Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
    select.Hdr.Length = length;
    select.ConfigurationHandle = configurationHandle;
    select.Interface.InterfaceNumber = interfaceNumber;
    select.Interface.AlternateSetting = alternateSetting;
}
