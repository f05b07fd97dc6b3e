// The driver's adapter entry: the requests the camera handles itself, the rest passed on to the
// framework. Every path completes the request exactly once.
#include "driver/camera/camera_callbacks.h"
#include "driver/camera/camera_stream.h"
#include "driver/framework/adapter_request.h"
#include "driver/framework/driver_entry.h"
#include "driver/framework/video_formats.h"
#include "driver/sensor/property_sets.h"

namespace {

// Fills in the stream count, the camera's stream descriptions and the device property sets, then
// hands the request to the framework with the camera's callback table. Only min(streamCount,
// kStreamCount) descriptions are copied, so a count of 3 against a kStreamCount of 2 copies 2.
void GetStreamInfo(HW_STREAM_REQUEST_BLOCK* srb) {
    // Called with FALSE, the framework call only yields the camera context. The TRUE call at the
    // end passes the request on, so nothing completes it here.
    CameraContext* context = FrameworkAdapterRequest(srb, nullptr, nullptr, FALSE);
    HW_STREAM_DESCRIPTOR* descriptor = srb->CommandData.StreamBuffer;
    descriptor->StreamHeader.NumberOfStreams = context->streamCount;
    HW_STREAM_INFORMATION streams[kStreamCount];
    BuildStreamDescriptions(context, streams);
    const ULONG count = context->streamCount < kStreamCount ? context->streamCount : kStreamCount;
    std::memcpy(StreamDescriptions(descriptor), streams, count * sizeof(HW_STREAM_INFORMATION));
    descriptor->StreamHeader.NumDevPropArrayEntries = kDevicePropertySetCount;
    descriptor->StreamHeader.DevicePropertiesArray = DevicePropertySets;
    FrameworkAdapterRequest(srb, &CameraCallbackTable, nullptr, TRUE);
}

// A format the pin does not offer is refused and completed here. Other streams go to the
// framework, and the video stream is opened by the camera itself.
void OpenStream(HW_STREAM_REQUEST_BLOCK* srb) {
    CameraContext* context = FrameworkAdapterRequest(srb, nullptr, nullptr, FALSE);
    InstallCameraStreamEntries(srb->StreamObject);
    const ULONG n = srb->StreamObject->StreamNumber;
    if (!IsFormatOffered(context, srb->CommandData.OpenFormat, n)) {
        srb->Status = STATUS_INVALID_PARAMETER;
        CompleteAdapterRequest(srb);
        return;
    }
    if (n != kVideoStream) {
        FrameworkAdapterRequest(srb, &CameraCallbackTable, nullptr, TRUE);
        return;
    }
    // The camera finishes its set-up before the request completes, so that a client never sees
    // an open stream whose format is not yet applied.
    srb->Status = OpenVideoStream(srb, context);
    CompleteAdapterRequest(srb);
}

// Before the framework initialises the device, records the class device and the physical device
// (preferring the real one) in the camera context. It also fills in the camera's callbacks,
// version and options. QueryFrameworkInterface later sends its IRP to the class device saved here.
void InitializeDevice(HW_STREAM_REQUEST_BLOCK* srb) {
    CameraContext* context = FrameworkAdapterRequest(srb, nullptr, nullptr, FALSE);
    FrameworkDevice* device = FrameworkOf(context);
    PORT_CONFIGURATION_INFORMATION* config = srb->CommandData.ConfigInfo;
    context->classDeviceCopy = config->ClassDeviceObject;
    context->physicalDeviceCopy = config->RealPhysicalDeviceObject != nullptr
                                      ? config->RealPhysicalDeviceObject
                                      : config->PhysicalDeviceObject;
    device->callbacks = CameraCallbackTable;
    device->callbacksVersion = kCallbacksVersion;
    device->options = kCameraOptions;
    FrameworkAdapterRequest(srb, &CameraCallbackTable, nullptr, TRUE);
}

// Asks the framework, through the class device object, for the interface it offers the camera.
NTSTATUS QueryFrameworkInterface(CameraContext* context) {
    // The block is zeroed so that an unanswered query leaves startStopIsoPipe null.
    auto* answer =
        static_cast<FrameworkInterface*>(ExAllocatePool(NonPagedPool, sizeof(FrameworkInterface)));
    if (answer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(answer, 0, sizeof(*answer));
    KEVENT done;
    IO_STATUS_BLOCK ioStatus{};
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IRP* irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, context->classDeviceCopy, nullptr, 0,
                                            nullptr, &done, &ioStatus);
    if (irp != nullptr) {
        // A PnP IRP starts with STATUS_NOT_SUPPORTED, so a driver that does not handle it leaves
        // that status in place.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
        next->MinorFunction = IRP_MN_QUERY_INTERFACE;
        next->Parameters.QueryInterface.InterfaceType = &kFrameworkInterfaceGuid;
        next->Parameters.QueryInterface.Size = kFrameworkInterfaceSize;
        next->Parameters.QueryInterface.Version = kFrameworkInterfaceVersion;
        next->Parameters.QueryInterface.Interface = &answer->header;
        next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
        // Waits only when the call pended; otherwise the answer is already in the buffer.
        if (IofCallDriver(context->classDeviceCopy, irp) == STATUS_PENDING) {
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        }
    }
    // The interface counts as present only if startStopIsoPipe was filled in. A failed IRP build
    // or a refused query leaves it null, which marks the interface absent, and the routine still
    // returns success.
    if (answer->startStopIsoPipe != nullptr) {
        context->frameworkInterface = *answer;
    } else {
        context->frameworkInterface.header.Version = 0;  // marks the interface absent
    }
    ExFreePool(answer);
    return STATUS_SUCCESS;
}

// Sets the status and completes the request, for commands the camera finishes itself.
void Complete(HW_STREAM_REQUEST_BLOCK* srb, NTSTATUS status) {
    srb->Status = status;
    CompleteAdapterRequest(srb);
}

}  // namespace

// Registered in DriverEntry as the adapter entry. Stream info, open, device properties,
// initialisation, data intersection and initialisation-complete get camera handling. Idle
// notification is refused, and every other command goes straight to the framework.
void HandleAdapterRequest(HW_STREAM_REQUEST_BLOCK* srb) {
    switch (srb->Command) {
        case SRB_GET_STREAM_INFO:
            GetStreamInfo(srb);
            return;
        case SRB_OPEN_STREAM:
            OpenStream(srb);
            return;
        case SRB_GET_DEVICE_PROPERTY:
        case SRB_SET_DEVICE_PROPERTY: {
            DEVICE_OBJECT* busDevice = nullptr;
            // The lookup also returns the bus device that the camera's property handler needs. The
            // request is completed here once the handler returns.
            CameraContext* context = FrameworkAdapterRequest(srb, nullptr, &busDevice, FALSE);
            HandleDeviceProperty(srb->Command == SRB_SET_DEVICE_PROPERTY ? TRUE : FALSE, busDevice,
                                 context, srb);
            CompleteAdapterRequest(srb);
            return;
        }
        case SRB_INITIALIZE_DEVICE:
            InitializeDevice(srb);
            return;
        case SRB_GET_DATA_INTERSECTION:
            Complete(srb,
                     DataIntersection(FrameworkAdapterRequest(srb, nullptr, nullptr, FALSE), srb));
            return;
        case SRB_INITIALIZATION_COMPLETE:
            // Runs after device initialisation has saved classDeviceCopy, and asks the framework
            // for its interface.
            Complete(srb, QueryFrameworkInterface(
                              FrameworkAdapterRequest(srb, nullptr, nullptr, FALSE)));
            return;
        case SRB_NOTIFY_IDLE_STATE:
            Complete(srb, STATUS_NOT_IMPLEMENTED);
            return;
        default:
            FrameworkAdapterRequest(srb, &CameraCallbackTable, nullptr, TRUE);
            return;
    }
}
