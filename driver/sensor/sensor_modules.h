// The sensor modules: start-up registers, stop, mirror and flip, and the flicker setting of each
// sensor the driver knows. The per-frame exposure step plugs into the same slot table.
#pragma once

#include "driver/sensor/sensor_module.h"

struct CameraContext;

// Installs the slots of context->moduleCode (a code without a module leaves the defaults).
void InstallSensorModule(CameraContext* context);

// The exposure table of a module for a flicker mode (0 to 2); empty for codes without one.
ExposureTable ModuleExposureTable(UCHAR moduleCode, ULONG flickerMode);
