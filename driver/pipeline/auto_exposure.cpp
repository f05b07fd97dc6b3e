#include "driver/pipeline/auto_exposure.h"

void StartExposureRun(CameraContext* /*context*/) {}
