#include "driver/sensor/config_store.h"

// Placeholder until the configuration store is in: nothing to repeat.
void RepeatMissingConfiguration(CameraContext* /*context*/) {}
