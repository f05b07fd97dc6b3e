// Carrying out one user setting on the camera: every setting is done by bridge registers (and, for
// mirror, flip and flicker, by the sensor module).
#pragma once

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

struct CameraContext;

// Items 3 to 20 are the user settings (index = item - 3); any other item gives
// STATUS_NOT_SUPPORTED. A value outside a setting's tables gives STATUS_INVALID_PARAMETER and
// writes nothing. The stored setting is not changed (see SetUserSetting).
NTSTATUS ApplySetting(CameraContext* context, ULONG item, ULONG value);

// The values a user setting (index 0 to 17) has a meaning for, in steps of 1. With `refused` the
// driver refuses a value above `highest` (STATUS_INVALID_PARAMETER); the other settings take any
// value as their registers carry it out (a nonzero Mirror is on, Saturation keeps 4 bits, an
// unknown Effect is Normal), so a tool that wants to refuse a wrong value checks it itself.
struct UserSettingRange {
    ULONG lowest;
    ULONG highest;
    bool refused;
};
UserSettingRange SettingRange(ULONG index);

// Applies a setting and, when that succeeded, stores the value as the current setting.
NTSTATUS SetUserSetting(CameraContext* context, ULONG item, ULONG value);

// The value a setting (index 0 to 17) keeps after `value` was applied: the part of it the camera
// carries out (Saturation and Sharpness 4 bits, Flicker 2 bits, an unknown Effect is Normal), so
// that the setting reads back, and is saved, as it acts.
ULONG AppliedSettingValue(ULONG index, ULONG value);

// The size of the brightness offset of a level (0 to 15; 0 for any other value), as register 0xC3
// carries it.
UCHAR BrightnessMagnitude(ULONG level);
