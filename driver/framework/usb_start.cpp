/*
 * Brings a USB camera up in a fixed order: locks, device descriptor, configuration descriptor,
 * configuration selection, then the camera layer's Initialize. SelectConfiguration lets the camera
 * layer's Configure fill two bytes per pipe (association, then flags) before the select URB goes
 * out. BuildPipeRecords turns the selected interface into PipeRecord entries, and AssignPipes
 * picks the video, still and sync pipes from them. The device descriptor, a copy of the selected
 * interface information and the pipe records stay with the device until ReleaseUsbRecords. The
 * configuration descriptor, interface list, URBs and pipe configuration are freed before the start
 * returns.
 */
#include "driver/framework/submit_urb.h"
#include "driver/framework/usb_configuration.h"
#include "platform/usb/usbd.h"

namespace {

// This first read covers the fixed header, whose wTotalLength decides whether a second, longer
// read follows.
constexpr ULONG kFirstConfigurationRead = 64;

// Nulls the pointer after freeing, so each record is freed once even when ReleaseUsbRecords runs
// again or runs after a partial start.
template <typename T>
void FreeAndClear(T*& block) {
    if (block != nullptr) {
        ExFreePool(block);
        block = nullptr;
    }
}

// Reads a descriptor into `buffer`; returns the bytes the device actually sent in *returned.
NTSTATUS ReadDescriptor(FrameworkDevice* device, UCHAR type, PVOID buffer, ULONG length,
                        ULONG* returned) {
    // A fresh URB is used for each read and freed before returning; the descriptor bytes land in
    // the caller's buffer.
    auto* urb =
        static_cast<URB*>(ExAllocatePool(NonPagedPool, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST)));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(urb, 0, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
    UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, 0, 0, buffer,
                                 nullptr, length, nullptr);
    NTSTATUS status = SubmitUrb(device, urb);
    // SubmitUrb reports only the IRP's status, so a URB-level USBD failure is turned into a data
    // error here.
    if (NT_SUCCESS(status) && !USBD_SUCCESS(urb->UrbHeader.Status)) {
        status = STATUS_DEVICE_DATA_ERROR;
    }
    *returned = urb->UrbControlDescriptorRequest.TransferBufferLength;
    ExFreePool(urb);
    return status;
}

NTSTATUS ReadDeviceDescriptor(FrameworkDevice* device) {
    auto* descriptor = static_cast<USB_DEVICE_DESCRIPTOR*>(
        ExAllocatePool(NonPagedPool, sizeof(USB_DEVICE_DESCRIPTOR)));
    if (descriptor == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG returned = 0;
    NTSTATUS status = ReadDescriptor(device, USB_DEVICE_DESCRIPTOR_TYPE, descriptor,
                                     sizeof(*descriptor), &returned);
    // A successful but short transfer counts as a data error, so fields beyond the bytes the
    // device sent are not read.
    if (NT_SUCCESS(status) && returned < sizeof(*descriptor)) {
        status = STATUS_DEVICE_DATA_ERROR;
    }
    if (!NT_SUCCESS(status)) {
        ExFreePool(descriptor);
        return status;
    }
    // The device owns the descriptor from here on; ReleaseUsbRecords frees it, including when a
    // later step of the start fails.
    device->deviceDescriptor = descriptor;
    device->idProduct = descriptor->idProduct;
    return STATUS_SUCCESS;
}

// First with 64 bytes; when the descriptor says it is longer, again with its full length, for as
// long as that length keeps growing. The length is trimmed to what the device really sent, so
// that nothing later walks past the end of the buffer.
NTSTATUS ReadConfigurationDescriptor(FrameworkDevice* device,
                                     USB_CONFIGURATION_DESCRIPTOR** result) {
    ULONG size = kFirstConfigurationRead;
    for (;;) {
        auto* descriptor =
            static_cast<USB_CONFIGURATION_DESCRIPTOR*>(ExAllocatePool(NonPagedPool, size));
        if (descriptor == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        ULONG returned = 0;
        NTSTATUS status =
            ReadDescriptor(device, USB_CONFIGURATION_DESCRIPTOR_TYPE, descriptor, size, &returned);
        // With fewer bytes than the fixed header, wTotalLength itself cannot be relied on.
        if (NT_SUCCESS(status) && returned < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
            status = STATUS_DEVICE_DATA_ERROR;
        }
        if (!NT_SUCCESS(status)) {
            ExFreePool(descriptor);
            return status;
        }
        const ULONG total = descriptor->wTotalLength;
        // Example: the 64-byte read reports wTotalLength 300, so the block is freed and the loop
        // reads again with 300 bytes; when that header again says 300, the loop ends.
        if (total > size) {
            ExFreePool(descriptor);
            size = total;
            continue;
        }
        // Example: of a 300-byte read the device sent only 290, so the block is kept with
        // wTotalLength set to 290.
        if (total > returned) {
            descriptor->wTotalLength = static_cast<USHORT>(returned);
        }
        *result = descriptor;
        return STATUS_SUCCESS;
    }
}

// Works out which pipe carries video and which stills from the camera layer's pipe configuration.
NTSTATUS AssignPipes(FrameworkDevice* device, ULONG pipeCount) {
    // Every role starts unassigned (pipe -1, stream 0xFF) and keeps that value when no pipe
    // matches it.
    device->videoPipe = device->syncPipe = device->stillPipe = -1;
    device->videoStream = device->stillStream = 0xFF;
    device->multiplexed = 0;
    ULONG streams = 0;
    for (ULONG i = 0; i < pipeCount; ++i) {
        const PipeRecord& pipe = device->pipes[i];
        // Unused and OUT pipes are skipped, so all three roles are taken from IN pipes.
        if ((pipe.pipeFlags & kPipeUnused) != 0 || pipe.isIn == 0) {
            continue;
        }
        // A data pipe counts as one stream. One associated with both video and still is not
        // counted here and falls through to the checks below.
        if (pipe.pipeFlags == kPipeData && pipe.association != (kPipeVideo | kPipeStill)) {
            streams += 1;
            const auto stream = static_cast<UCHAR>(1 - (pipe.association & kPipeVideo));
            // The low two bits hold the USBD_PIPE_TYPE value: isochronous (1) and interrupt (3)
            // take the video role, bulk (2) takes the still role, and a control pipe gets neither.
            if ((pipe.type & 1) != 0) {
                device->videoPipe = static_cast<LONG>(i);
                device->videoStream = stream;
            } else if ((pipe.type & 2) != 0) {
                device->stillPipe = static_cast<LONG>(i);
                device->stillStream = stream;
            }
        } else if (pipe.pipeFlags == kPipeShared &&
                   (pipe.association & (kPipeVideo | kPipeStill)) != 0) {
            // A shared pipe carries both streams, so it counts as two, marks the device
            // multiplexed and uses stream 0 for its role.
            streams += 2;
            device->multiplexed = 1;
            if ((pipe.type & 1) != 0) {
                device->videoPipe = static_cast<LONG>(i);
                device->videoStream = 0;
            } else if ((pipe.type & 2) != 0) {
                device->stillPipe = static_cast<LONG>(i);
                device->stillStream = 0;
            }
        } else if (pipe.pipeFlags == kPipeSync && (pipe.type & 1) != 0) {
            device->syncPipe = static_cast<LONG>(i);
        }
    }
    // A layout with no counted stream keeps the earlier streamCount.
    if (streams != 0) {
        device->streamCount = streams;
    }
    // Example: one video data pipe plus one shared pipe counts three streams and is rejected; so
    // is a layout with neither a video nor a still pipe.
    if ((device->videoPipe < 0 && device->stillPipe < 0) || streams > 2) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

NTSTATUS BuildPipeRecords(FrameworkDevice* device, USBD_INTERFACE_INFORMATION* interfaceInfo,
                          const UCHAR* pipeConfig) {
    const ULONG pipeCount = interfaceInfo->NumberOfPipes;
    // At least one record is allocated even for a pipeless interface, so the allocation size is
    // not zero.
    auto* pipes = static_cast<PipeRecord*>(
        ExAllocatePool(NonPagedPool, sizeof(PipeRecord) * (pipeCount == 0 ? 1 : pipeCount)));
    if (pipes == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG i = 0; i < pipeCount; ++i) {
        USBD_PIPE_INFORMATION& info = interfaceInfo->Pipes[i];
        PipeRecord& pipe = pipes[i];
        pipe = PipeRecord{};
        // Type, direction and size come from the bus's answer to the select; association and flags
        // come from the camera layer's two bytes for this pipe.
        pipe.type = static_cast<UCHAR>(info.PipeType & 3);
        pipe.isIn = (info.EndpointAddress & 0x80) != 0 ? 1 : 0;
        pipe.maxPacket = EffectivePacketSize(info.MaximumPacketSize);
        // Written back so that the interface copy made later holds effective sizes; e.g. a field
        // of 0x1400 gives 1024 × 3 = 3072.
        info.MaximumPacketSize = pipe.maxPacket;
        pipe.association = pipeConfig[2 * i];
        pipe.pipeFlags = pipeConfig[2 * i + 1];
        InitializeListHead(&pipe.pendingBulk);
        InitializeListHead(&pipe.waitingBulk);
    }
    // Stored before AssignPipes, so that if AssignPipes fails the records are still freed by
    // ReleaseUsbRecords.
    device->pipes = pipes;
    return AssignPipes(device, pipeCount);
}

// The first interface descriptor of each interface number, until all the configuration's
// interfaces are found; the list ends with a NULL entry.
USBD_INTERFACE_LIST_ENTRY* BuildInterfaceList(USB_CONFIGURATION_DESCRIPTOR* configuration) {
    const ULONG wanted = configuration->bNumInterfaces;
    // One extra entry holds the NULL terminator, needed even when every interface is found.
    auto* list = static_cast<USBD_INTERFACE_LIST_ENTRY*>(
        ExAllocatePool(PagedPool, sizeof(USBD_INTERFACE_LIST_ENTRY) * (wanted + 1)));
    if (list == nullptr) {
        return nullptr;
    }
    ULONG found = 0;
    // With alternate setting, class, subclass and protocol all -1, the parser returns the first
    // descriptor of each interface number; the scan stops once bNumInterfaces are found or after
    // number 255.
    for (LONG number = 0; number <= 0xFF && found < wanted; ++number) {
        USB_INTERFACE_DESCRIPTOR* descriptor = USBD_ParseConfigurationDescriptorEx(
            configuration, configuration, number, -1, -1, -1, -1);
        if (descriptor != nullptr) {
            list[found++] = USBD_INTERFACE_LIST_ENTRY{descriptor, nullptr};
        }
    }
    // If fewer interfaces are found than the configuration announces, the list simply ends
    // earlier.
    list[found] = USBD_INTERFACE_LIST_ENTRY{nullptr, nullptr};
    return list;
}

NTSTATUS SelectConfiguration(FrameworkDevice* device, USB_CONFIGURATION_DESCRIPTOR* configuration) {
    CameraContext* camera = CameraOf(device);
    USBD_INTERFACE_LIST_ENTRY* list = BuildInterfaceList(configuration);
    if (list == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A configuration without any interface descriptor is a data error, and nothing is sent.
    if (list[0].InterfaceDescriptor == nullptr) {
        ExFreePool(list);
        return STATUS_DEVICE_DATA_ERROR;
    }
    // Fills each list entry's Interface with a pointer into this URB, so interfaceInfo below stays
    // valid after the list is freed.
    URB* urb = USBD_CreateConfigurationRequestEx(configuration, list);
    UCHAR* pipeConfig = nullptr;
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (urb != nullptr) {
        USBD_INTERFACE_INFORMATION* interfaceInfo = list[0].Interface;
        const ULONG pipeCount = interfaceInfo->NumberOfPipes;
        pipeConfig =
            static_cast<UCHAR*>(ExAllocatePool(PagedPool, 2 * (pipeCount == 0 ? 1 : pipeCount)));
        // Configure runs before the select URB is sent: it sees the requested interface and fills
        // pipeConfig, which BuildPipeRecords reads afterwards.
        if (pipeConfig != nullptr && NT_SUCCESS(device->callbacks.Configure(
                                         device->busDevice, camera, interfaceInfo, configuration,
                                         pipeCount, pipeConfig, device->deviceDescriptor))) {
            status = STATUS_SUCCESS;
        }
    }
    // Only the list is freed here; urb and pipeConfig are still needed for the submit and the pipe
    // records.
    ExFreePool(list);

    if (NT_SUCCESS(status)) {
        status = SubmitUrb(device, urb);
        if (NT_SUCCESS(status) && !USBD_SUCCESS(urb->UrbHeader.Status)) {
            status = STATUS_DEVICE_DATA_ERROR;
        }
        if (NT_SUCCESS(status)) {
            // After a successful select, the bus has filled in pipe handles and sizes for the
            // first interface inside the URB.
            USBD_INTERFACE_INFORMATION* selected = &urb->UrbSelectConfiguration.Interface;
            status = BuildPipeRecords(device, selected, pipeConfig);
            if (NT_SUCCESS(status)) {
                device->configurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
                // The interface information is copied because the URB is freed below; its Length
                // covers the pipe array.
                device->interfaceInfo = static_cast<USBD_INTERFACE_INFORMATION*>(
                    ExAllocatePool(NonPagedPool, selected->Length));
                if (device->interfaceInfo == nullptr) {
                    status = STATUS_INSUFFICIENT_RESOURCES;
                } else {
                    std::memcpy(device->interfaceInfo, selected, selected->Length);
                }
            }
        }
    }
    // Freed on every path, success included.
    if (urb != nullptr) {
        ExFreePool(urb);
    }
    if (pipeConfig != nullptr) {
        ExFreePool(pipeConfig);
    }
    return status;
}

}  // namespace

void ReleaseUsbRecords(FrameworkDevice* device) {
    FreeAndClear(device->deviceDescriptor);
    FreeAndClear(device->interfaceInfo);
    FreeAndClear(device->pipes);
}

NTSTATUS StartUsbDevice(FrameworkDevice* device) {
    // Each semaphore has count and limit 1, so it serves as a mutex. urbLock must exist before the
    // first descriptor read, because SubmitUrb takes it.
    KeInitializeSemaphore(&device->callLock, 1, 1);
    KeInitializeSemaphore(&device->urbLock, 1, 1);
    KeInitializeSemaphore(&device->frameLock, 1, 1);
    device->idProduct = 0;

    USB_CONFIGURATION_DESCRIPTOR* configuration = nullptr;
    NTSTATUS status = ReadDeviceDescriptor(device);
    if (NT_SUCCESS(status)) {
        status = ReadConfigurationDescriptor(device, &configuration);
    }
    if (NT_SUCCESS(status)) {
        status = SelectConfiguration(device, configuration);
    }
    if (NT_SUCCESS(status)) {
        status = device->callbacks.Initialize(device->busDevice, CameraOf(device));
    }
    // The configuration descriptor is needed only during selection, so it is freed whatever the
    // outcome.
    if (configuration != nullptr) {
        ExFreePool(configuration);
    }
    if (NT_SUCCESS(status)) {
        device->openCount[0] = device->openCount[1] = 0;
        // -1 marks that no reset is pending: ScheduleReset's increment to 0 claims the slot, and
        // WaitForPendingReset waits for the value to return to -1.
        device->resetPending[0] = device->resetPending[1] = -1;
        return STATUS_SUCCESS;
    }
    // On any failure the device's records are freed and Configure is called with NULL interface
    // and configuration, even when it never ran, so the camera layer drops its copy.
    ReleaseUsbRecords(device);
    device->callbacks.Configure(device->busDevice, CameraOf(device), nullptr, nullptr, 0, nullptr,
                                nullptr);
    return status;
}
