// The camera's side of its streams: what opening the video stream does around the framework's
// open, and the control requests the camera answers before the framework sees them.
#include "driver/camera/camera_stream.h"

#include <atomic>

#include "driver/camera/camera_callbacks.h"
#include "driver/camera/camera_registers.h"
#include "driver/framework/driver_globals.h"
#include "driver/framework/register_access.h"
#include "driver/framework/stream_channel.h"
#include "driver/framework/video_formats.h"
#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"

namespace {

constexpr UCHAR kJpegMergedUpsampling = 0x04;  // nJpegFlag bit 2

void SetRunning(CameraContext* context, UCHAR running) {
    std::atomic_ref<UCHAR>(context->running).store(running, std::memory_order_relaxed);
}

NTSTATUS SetDataFormat(CameraContext* context, HW_STREAM_REQUEST_BLOCK* srb) {
    const ULONG n = srb->StreamObject->StreamNumber;
    const KSDATAFORMAT* format = srb->CommandData.OpenFormat;
    if (!IsFormatOffered(context, format, n)) {
        return STATUS_NO_MATCH;
    }
    const FrameworkInterface& framework = context->frameworkInterface;
    if (framework.header.Version == 0 || framework.setVideoFormat == nullptr) {
        return STATUS_SUCCESS;  // no framework interface: the format stays as it is
    }
    if (framework.setVideoFormat(context, srb) == 0) {
        return srb->Status;
    }
    // The camera's registers follow the video stream; the still stream shares its picture.
    if (n == kVideoStream) {
        context->openFormat = *reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format);
        ApplyVideoFormat(context, &context->openFormat);
    }
    return STATUS_SUCCESS;
}

void Complete(HW_STREAM_REQUEST_BLOCK* srb, NTSTATUS status) {
    srb->Status = status;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

}  // namespace

void CameraStreamData(HW_STREAM_REQUEST_BLOCK* /*srb*/, CameraContext* /*context*/,
                      BOOLEAN* handled) {
    *handled = FALSE;
}

void CameraStreamControl(HW_STREAM_REQUEST_BLOCK* srb, CameraContext* context, BOOLEAN* handled) {
    *handled = FALSE;
    switch (srb->Command) {
        case SRB_SET_STREAM_STATE: {
            const KSSTATE state = srb->CommandData.StreamState;
            if (srb->StreamObject->StreamNumber == kVideoStream &&
                (state == KSSTATE_RUN || state == KSSTATE_STOP || state == KSSTATE_PAUSE)) {
                SetRunning(context, state == KSSTATE_RUN ? 1 : 0);
                ApplySetting(context, kFirstSettingItem + kSettingLed,
                             UserSettingValue(context, kSettingLed));
            }
            return;  // the framework changes the state
        }
        case SRB_PROPOSE_DATA_FORMAT:
            *handled = TRUE;
            Complete(srb, IsFormatOffered(context, srb->CommandData.OpenFormat,
                                          srb->StreamObject->StreamNumber)
                              ? STATUS_SUCCESS
                              : STATUS_NO_MATCH);
            return;
        case SRB_SET_DATA_FORMAT:
            *handled = TRUE;
            Complete(srb, SetDataFormat(context, srb));
            return;
        case SRB_GET_DATA_FORMAT:
            *handled = TRUE;
            Complete(srb, STATUS_NOT_IMPLEMENTED);
            return;
        default:
            return;
    }
}

void InstallCameraStreamEntries(HW_STREAM_OBJECT* object) {
    // The framework takes these over as the hooks it calls first, and calls them as what they are.
    using AnyRoutine = void (*)();
    object->ReceiveDataPacket = reinterpret_cast<PHW_RECEIVE_STREAM_DATA_SRB>(
        reinterpret_cast<AnyRoutine>(CameraStreamData));
    object->ReceiveControlPacket = reinterpret_cast<PHW_RECEIVE_STREAM_CONTROL_SRB>(
        reinterpret_cast<AnyRoutine>(CameraStreamControl));
}

NTSTATUS OpenVideoStream(HW_STREAM_REQUEST_BLOCK* srb, CameraContext* context) {
    const auto* format =
        reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(srb->CommandData.OpenFormat);
    if (OldestSystem()) {
        context->config.nJpegFlag |= kJpegMergedUpsampling;
    }
    // The bandwidth allocation inside the open selects this setting; an open that is refused
    // leaves the setting of the stream already running as it was.
    UCHAR previousSetting = 0;
    if (context->savedInterface != nullptr) {
        previousSetting = context->savedInterface->AlternateSetting;
        context->savedInterface->AlternateSetting =
            FirstAlternateSetting(format->VideoInfoHeader.bmiHeader.biWidth);
    }
    const NTSTATUS status = OpenStream(srb);
    if (!NT_SUCCESS(status)) {
        if (context->savedInterface != nullptr) {
            context->savedInterface->AlternateSetting = previousSetting;
        }
        return status;
    }
    context->streamOpenMark = 1;
    RepeatMissingConfiguration(context);
    UCHAR header = 0;
    context->addHeader =
        NT_SUCCESS(RegisterAccess(context, 0, kRegHeaderControl, &header, 1)) ? (header & 1) : 0;
    context->frameToggle = 0;
    context->frameSequence = 0;
    context->openFormat = *format;
    ApplyVideoFormat(context, &context->openFormat);
    return STATUS_SUCCESS;
}
