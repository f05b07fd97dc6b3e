// The configuration in the device's driver key: the sensor configuration block under
// "DefaultConfig\<sensor name>" and the user settings under "CustomConfig\" (or, failing that,
// the sensor's defaults). Everything here runs at passive level.
#pragma once

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

struct CameraContext;

constexpr ULONG kUserSettingCount = 18;
constexpr ULONG kFirstSettingItem = 3;  // property item of setting 0

// Indexes of the settings other parts of the driver apply by themselves.
constexpr ULONG kSettingMirror = 0;
constexpr ULONG kSettingFlip = 1;
constexpr ULONG kSettingFlicker = 13;
constexpr ULONG kSettingLed = 16;
constexpr LONG kAllSettings = -1;

// Index of each user setting in CameraContext::settings.
enum UserSetting : ULONG {
    kMirror,
    kFlip,
    kBacklight,
    kMonitor,
    kBrightness,
    kContrast,
    kGamma,
    kSaturation,
    kSharpness,
    kWhiteBalance,
    kRgain,
    kGgain,
    kBgain,
    kFlicker,
    kOpMode,
    kEffect,
    kLed,
    kBulb,
};

// The registry names of the settings, in index order.
extern const WCHAR* const kUserSettingNames[kUserSettingCount];

// The processing thread reads settings (brightness, operating mode) beside property requests that
// change them: every access goes through these.
ULONG UserSettingValue(CameraContext* context, ULONG index);
void StoreUserSettingValue(CameraContext* context, ULONG index, ULONG value);

// Reads the 141 values of the block; true only when all were read. Values read before a failure
// stay in the block.
bool LoadSensorConfiguration(CameraContext* context);
// Writes the block's start-up registers: the bus settings, the register list, the normal colour
// correction. The first failing status.
NTSTATUS WriteSensorConfiguration(CameraContext* context);

// Reads user settings from "CustomConfig\" (fromCustom) or the sensor's defaults: all of them
// (onlyIndex == kAllSettings) or one. Unless noStore, the values go to the context and all 18 are
// then applied. copyOut (may be nullptr, indexed by setting) receives every value read. True
// only when everything requested was read (and applied).
bool LoadSettings(CameraContext* context, bool fromCustom, LONG onlyIndex, bool noStore,
                  ULONG* copyOut);
// Writes the 18 current settings to "CustomConfig\"; true when all were written.
bool SaveSettings(CameraContext* context);

// Applies all 18 settings in index order, three attempts each; false when one fails three times.
bool ApplyAllSettings(CameraContext* context);

// Start-up: loads and writes the block, starts white balance, loads the settings, and sets the
// state bits. Fails only when the loaded block cannot be written to the camera.
NTSTATUS ConfigureDevice(CameraContext* context);

// Repeats whatever start-up could not finish: the block load and write while *block loaded* is
// clear, the settings load while *settings loaded* is clear.
void RepeatMissingConfiguration(CameraContext* context);
