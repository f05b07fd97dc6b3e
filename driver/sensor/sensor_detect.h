// Sensor detection: which module (and which "DefaultConfig\" name) the camera's sensor needs.
#pragma once

#include "platform/kernel/types.h"

struct CameraContext;

// The configuration subkey name of a sensor type before any variant is detected ("" for types
// without a name).
const WCHAR* SensorTypeName(UCHAR sensorId);

// Runs the probe of context->sensorId, then sets moduleCode and sensorName. Probe failures are
// not errors: they choose the module (or none).
void DetectSensor(CameraContext* context);
