#include "driver/sensor/apply_setting.h"

// Placeholder until the register mappings of the user settings are in: nothing is applied.
NTSTATUS ApplySetting(CameraContext* /*context*/, ULONG /*item*/, ULONG /*value*/) {
    return STATUS_NOT_SUPPORTED;
}
