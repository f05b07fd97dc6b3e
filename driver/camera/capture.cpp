// Capture start and stop of the video stream: the control loops start afresh, the sensor module
// is started or stopped, and the button counter's key is opened or closed. The still stream takes
// its frames from the video stream and has nothing of its own to start.
#include "driver/camera/camera_callbacks.h"
#include "driver/camera/notification_value.h"
#include "driver/framework/video_formats.h"
#include "driver/pipeline/auto_exposure.h"
#include "driver/pipeline/white_balance.h"
#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"

NTSTATUS StartCapture(DEVICE_OBJECT* /*busDevice*/, CameraContext* context, ULONG streamNumber) {
    if (streamNumber == kStillStream) {
        return STATUS_SUCCESS;
    }
    StartExposureRun(context);
    StartWhiteBalanceRun(context);
    // A sensor that fails to start still streams with the settings it has.
    CallSensorStart(context->sensorModule, context);
    // The module's mirror, flip and flicker state lives only while capture runs: give it the
    // user's settings again.
    for (const ULONG index : {kSettingMirror, kSettingFlip, kSettingFlicker}) {
        ApplySetting(context, kFirstSettingItem + index, UserSettingValue(context, index));
    }
    OpenNotificationKey(context);
    return STATUS_SUCCESS;
}

NTSTATUS StopCapture(DEVICE_OBJECT* /*busDevice*/, CameraContext* context, ULONG streamNumber) {
    if (streamNumber == kStillStream) {
        return STATUS_SUCCESS;
    }
    CallSensorStop(context->sensorModule, context);
    CloseNotificationKey(context);
    return STATUS_SUCCESS;
}
