#include "driver/camera/camera_context.h"
#include "driver/sensor/tuning.h"

NTSTATUS TuneExposure(DEVICE_OBJECT* /*busDevice*/, CameraContext* /*context*/,
                      const TuningRequest& /*request*/) {
    return STATUS_NOT_SUPPORTED;
}
