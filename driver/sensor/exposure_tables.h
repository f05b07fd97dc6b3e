// The sensor modules' exposure tables, indexed by flicker mode (0, 1, 2).
#pragma once

#include "driver/sensor/sensor_module.h"

// Module 0 (MICRON); R74 and R31 use the same tables.
extern const ExposureTable kMicronExposure[3];
extern const ExposureTable kP41KExposure[3];
extern const ExposureTable kR57BExposure[3];
extern const ExposureTable kSN4417Exposure[3];
extern const ExposureTable kOV7670Exposure[3];
extern const ExposureTable kGC0305Exposure[3];
