/*
 * Searches a configuration descriptor's interfaces for one that matches the given fields. It also
 * turns a list of chosen interface descriptors into one zeroed select-configuration URB, with the
 * interface records laid back to back after its fixed part. The builder points each list entry
 * into that URB, so those pointers are only usable while the URB is.
 */
#include "platform/usb/usbd.h"

#include "platform/kernel/pool.h"
#include "platform/kernel/rtl.h"
#include "platform/usb/descriptor_walk.h"

namespace {

// -1 is the wildcard that matches any value. Any other value is compared with the byte, so 256 or
// a negative other than -1 never matches.
bool Matches(LONG wanted, UCHAR actual) {
    return wanted == -1 || wanted == actual;
}

}  // namespace

USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(
    USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor, PVOID startPosition,
    LONG interfaceNumber, LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass,
    LONG interfaceProtocol) {
    if (configurationDescriptor == nullptr) {
        return nullptr;
    }
    // The walk begins at startPosition rather than at the first interface, so a caller resumes a
    // search by passing a position past the previous match.
    usb::DescriptorWalk walk(usb::DescriptorWalk::Begin(configurationDescriptor),
                             static_cast<const UCHAR*>(startPosition),
                             usb::DescriptorWalk::End(configurationDescriptor));
    while (const USB_INTERFACE_DESCRIPTOR* found = walk.NextInterface()) {
        if (Matches(interfaceNumber, found->bInterfaceNumber) &&
            Matches(alternateSetting, found->bAlternateSetting) &&
            Matches(interfaceClass, found->bInterfaceClass) &&
            Matches(interfaceSubClass, found->bInterfaceSubClass) &&
            Matches(interfaceProtocol, found->bInterfaceProtocol)) {
            // The caller owns the descriptor; the walk only reads it.
            return const_cast<USB_INTERFACE_DESCRIPTOR*>(found);
        }
    }
    return nullptr;
}

URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor,
                                       USBD_INTERFACE_LIST_ENTRY* interfaceList) {
    // The first pass only sizes the URB: the part before Interface plus one record per listed
    // interface. Example: two interfaces with 2 and 0 endpoints give 40 + (24 + 2*24) + 24 = 136
    // bytes.
    SIZE_T size = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    for (USBD_INTERFACE_LIST_ENTRY* entry = interfaceList; entry->InterfaceDescriptor != nullptr;
         ++entry) {
        size += GET_USBD_INTERFACE_SIZE(entry->InterfaceDescriptor->bNumEndpoints);
    }
    // The URB header counts its length in 16 bits.
    if (size > 0xFFFF) {
        return nullptr;
    }
    auto* urb = static_cast<URB*>(ExAllocatePool(NonPagedPool, size));
    if (urb == nullptr) {
        return nullptr;
    }
    // Every field not set below, such as ConfigurationHandle, pipe handles and PipeFlags, stays
    // zero.
    RtlZeroMemory(urb, size);
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = configurationDescriptor;

    auto* record = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
    for (USBD_INTERFACE_LIST_ENTRY* entry = interfaceList; entry->InterfaceDescriptor != nullptr;
         ++entry) {
        const USB_INTERFACE_DESCRIPTOR* descriptor = entry->InterfaceDescriptor;
        auto* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(record);
        info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints));
        info->InterfaceNumber = descriptor->bInterfaceNumber;
        info->AlternateSetting = descriptor->bAlternateSetting;
        info->Class = descriptor->bInterfaceClass;
        info->SubClass = descriptor->bInterfaceSubClass;
        info->Protocol = descriptor->bInterfaceProtocol;
        info->NumberOfPipes = descriptor->bNumEndpoints;
        for (ULONG pipe = 0; pipe < info->NumberOfPipes; ++pipe) {
            info->Pipes[pipe].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        }
        entry->Interface = info;
        // Each record advances by its own Length, the same sizes the first pass summed, so the
        // records end exactly at size.
        record += info->Length;
    }
    return urb;
}
