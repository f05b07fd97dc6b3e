/*
 * Brings a device up for the stream class and describes its streams and its button event.
 * InitializeDevice fills the framework record from the port configuration and starts the USB
 * device. Only after that start succeeds does it set up the control queues and locks and mark the
 * device started. FillStreamInformation later reports the stream count, topology and pin
 * descriptions, and it adds the button event set only when the camera layer set
 * kOptionButtonEvents.
 */
#include "driver/framework/adapter_request.h"
#include "driver/framework/usb_configuration.h"
#include "driver/framework/video_formats.h"

namespace {

const KSEVENT_ITEM kButtonEvents[] = {
    {KSEVENT_VIDCAPTOSTI_EXT_TRIGGER, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr},
};

}  // namespace

KSEVENT_SET ButtonEventSet = {&KSEVENTSETID_VIDCAPTOSTI, 1, kButtonEvents};

// Counts enables up and disables down instead of storing a flag, so two enables followed by one
// disable still leave events on. The ULONG field is reinterpreted as LONG for the interlocked
// calls.
NTSTATUS ButtonEventRoutine(HW_EVENT_DESCRIPTOR* descriptor) {
    auto* device = static_cast<FrameworkDevice*>(descriptor->DeviceExtension);
    auto* enabled = reinterpret_cast<LONG*>(&device->buttonEventsEnabled);
    if (descriptor->Enable != 0) {
        InterlockedIncrement(enabled);
    } else {
        InterlockedDecrement(enabled);
    }
    return STATUS_SUCCESS;
}

NTSTATUS InitializeDevice(HW_STREAM_REQUEST_BLOCK* srb, const CameraCallbacks* callbacks) {
    auto* device = static_cast<FrameworkDevice*>(srb->HwDeviceExtension);
    PORT_CONFIGURATION_INFORMATION* config = srb->CommandData.ConfigInfo;
    // A configuration that lists hardware access ranges is refused before anything in the record
    // is written.
    if (config->NumberOfAccessRanges != 0) {
        return STATUS_NO_SUCH_DEVICE;
    }
    // A null table leaves whatever callbacks the record already holds.
    if (callbacks != nullptr) {
        device->callbacks = *callbacks;
    }
    config->ClassDeviceObject->Flags |= DO_DIRECT_IO;
    // Clearing the initializing flag lets the I/O manager send requests to the class device
    // object.
    config->ClassDeviceObject->Flags &= ~DO_DEVICE_INITIALIZING;

    device->busDevice = config->PhysicalDeviceObject;
    device->classDevice = config->ClassDeviceObject;
    // Without a separate real physical device object, the bus device is used in its place.
    device->realPhysicalDevice = config->RealPhysicalDeviceObject != nullptr
                                     ? config->RealPhysicalDeviceObject
                                     : device->busDevice;
    InitializeListHead(&device->frameQueue);
    KeInitializeSemaphore(&device->frameSemaphore, 0, 0x7FFFFFFF);
    device->signature = kFrameworkSignature;
    device->streamCount = kStreamCount;
    device->channels[0] = device->channels[1] = nullptr;
    device->powerState = PowerDeviceD0;
    // The state stays initialising while the USB start runs. It becomes started only at the end,
    // after every queue and lock below exists.
    SetDeviceState(device, kDeviceInitialising);

    const NTSTATUS status = StartUsbDevice(device);
    if (!NT_SUCCESS(status)) {
        return status;  // the device stays initialising: it never becomes usable
    }

    // Leaves room for one stream information block per stream after the header. With 2 streams
    // this is 2 * kStreamInformationSize + sizeof(HW_STREAM_HEADER).
    config->StreamDescriptorSize =
        device->streamCount * kStreamInformationSize + sizeof(HW_STREAM_HEADER);
    for (ULONG n = 0; n < 2; ++n) {
        InitializeListHead(&device->controlQueue[n]);
        device->controlBusy[n] = 0;
    }
    KeInitializeSpinLock(&device->controlLock);
    KeInitializeSpinLock(&device->frameQueueLock);
    device->buttonEventsEnabled = 0;
    device->removed = 0;
    SetDeviceState(device, kDeviceStarted);
    return STATUS_SUCCESS;
}

NTSTATUS FillStreamInformation(FrameworkDevice* device, HW_STREAM_DESCRIPTOR* descriptor) {
    HW_STREAM_HEADER& header = descriptor->StreamHeader;
    header.SizeOfHwStreamInformation = kStreamInformationSize;
    header.NumberOfStreams = device->streamCount;
    header.Topology = &FilterTopology;
    if ((device->options & kOptionButtonEvents) != 0) {
        header.NumDevEventArrayEntries = 1;
        header.DeviceEventsArray = &ButtonEventSet;
        header.DeviceEventRoutine = ButtonEventRoutine;
    }
    HW_STREAM_INFORMATION* streams = StreamDescriptions(descriptor);
    // Bounded by kStreamCount as well as streamCount, so only the first kStreamCount pins are
    // described even if streamCount is larger.
    for (ULONG n = 0; n < device->streamCount && n < kStreamCount; ++n) {
        DescribePin(streams[n], n);
    }
    return STATUS_SUCCESS;
}
