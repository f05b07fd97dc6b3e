/*
 * Handles adapter-level (device-wide) stream-class requests for the framework device. The
 * request's device extension is the FrameworkDevice, from which the camera context and, on
 * request, the bus device are returned. When asked to handle the request, its Command is routed to
 * one of the adapter handlers, the resulting status is stored in the request, and the request is
 * completed. An unknown device command is answered only when it carries an IRP, paging-out
 * succeeds with nothing to do, and any other command reports not implemented.
 */
#include "driver/framework/adapter_request.h"

#include "driver/framework/framework_interface.h"
#include "driver/framework/stream_channel.h"

// The stream class reads the outcome from srb->Status, so that field must be set before this call.
void CompleteAdapterRequest(HW_STREAM_REQUEST_BLOCK* srb) {
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
}

CameraContext* FrameworkAdapterRequest(HW_STREAM_REQUEST_BLOCK* srb,
                                       const CameraCallbacks* callbacks, DEVICE_OBJECT** busDevice,
                                       BOOLEAN handle) {
    auto* device = static_cast<FrameworkDevice*>(srb->HwDeviceExtension);
    if (busDevice != nullptr) {
        *busDevice = device->busDevice;
    }
    // With handle zero the request is neither carried out nor completed here, so the caller stays
    // responsible for completing it.
    if (handle == 0) {
        return CameraOf(device);
    }
    NTSTATUS status;
    switch (srb->Command) {
        case SRB_GET_STREAM_INFO:
            status = FillStreamInformation(device, srb->CommandData.StreamBuffer);
            break;
        case SRB_INITIALIZE_DEVICE:
            status = InitializeDevice(srb, callbacks);
            break;
        case SRB_CHANGE_POWER_STATE:
            status = ChangePowerState(device, srb->CommandData.DeviceState);
            break;
        case SRB_UNINITIALIZE_DEVICE:
            status = UninitializeDevice(device);
            break;
        case SRB_SURPRISE_REMOVAL:
            status = SurpriseRemoval(device);
            break;
        case SRB_UNKNOWN_DEVICE_COMMAND:
            status = srb->Irp != nullptr ? AnswerInterfaceQuery(srb->Irp) : STATUS_NOT_IMPLEMENTED;
            break;
        case SRB_OPEN_STREAM:
            status = OpenStream(srb);
            break;
        case SRB_CLOSE_STREAM:
            status = CloseStream(srb);
            break;
        case SRB_PAGING_OUT_DRIVER:
            status = STATUS_SUCCESS;
            break;
        default:
            status = STATUS_NOT_IMPLEMENTED;
            break;
    }
    // Set before completion, because the completion notification reports whatever status the
    // request holds.
    srb->Status = status;
    CompleteAdapterRequest(srb);
    return CameraOf(device);
}
