// The configuration in the device's driver key: the sensor configuration block and the user
// settings.
#pragma once

#include "platform/kernel/types.h"

struct CameraContext;

// Repeats whatever start-up could not finish: the block load and write while *block loaded* is
// clear, the settings load while *settings loaded* is clear. Runs at passive level.
void RepeatMissingConfiguration(CameraContext* context);
