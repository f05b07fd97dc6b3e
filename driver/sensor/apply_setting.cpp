/*
 * Turns user camera settings into sensor register writes. ApplySetting maps each setting to a
 * routine that builds register and value pairs from the cached register copies, the tables here
 * and the sensor configuration, and writes them. SetUserSetting stores the masked value only once
 * that write succeeds. AppliedSettingValue and SettingRange give each setting's masking and
 * highest accepted value, taken from the same tables the writers index. Some settings also call
 * into the sensor module or update values read while frames are processed, such as the top index
 * and the effect flag.
 */
#include "driver/sensor/apply_setting.h"

#include <iterator>
#include <type_traits>

#include "driver/camera/camera_context.h"
#include "driver/framework/register_access.h"
#include "driver/pipeline/auto_exposure.h"
#include "driver/pipeline/white_balance.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/shadow_registers.h"

namespace {

// The magnitude written to register 0xC3, indexed by level 0..15. Brightness also sets bit 0x02 of
// the sign register for levels below 7, so the table falls to 0 at level 7 and rises after it.
constexpr UCHAR kBrightnessMagnitude[16] = {112, 96, 80, 64, 48, 32, 16,  0,
                                            16,  32, 48, 64, 80, 96, 112, 128};
// Indexed by contrast level 0..15. SettingRange takes the highest contrast level from this table's
// size.
constexpr UCHAR kContrastValues[16] = {142, 140, 138, 136, 134, 132, 130, 0,
                                       2,   4,   6,   8,   10,  12,  14,  0};

// Per effect: the value for register 0xC0, whether bit 5 of 0xA8 is set, and the treatment of bit
// 7 of 0xC6.
struct EffectRegisters {
    UCHAR c0;
    bool a8Bit5;
    int c6Bit7;  // 1 set, 0 clear, -1 unchanged
};
// Indexed by the applied effect value. AppliedSettingValue maps anything past the last entry to 0.
constexpr EffectRegisters kEffects[7] = {
    {0x00, true, -1}, {0x02, false, 0}, {0x04, false, 0}, {0x10, false, 1},
    {0x20, true, 1},  {0x40, false, 1}, {0x80, true, 1},
};

// Saturation and Sharpness are 4-bit fields of their registers, Flicker a 2-bit mode.
constexpr ULONG kFourBits = 0x0F;
constexpr ULONG kFlickerBits = 3;
// The highest gamma curve and operating mode follow the configuration's array sizes, with
// FrameRate holding two bytes per mode.
constexpr ULONG kGammaCurves = std::extent_v<decltype(SensorConfiguration::GAMMA)>;
constexpr ULONG kOperatingModes = std::extent_v<decltype(SensorConfiguration::FrameRate)> / 2;

constexpr UCHAR kRegisterLed = 0x0A;
constexpr UCHAR kRegisterLedEnable = 0x0B;
constexpr UCHAR kRegisterFlicker = 0x66;
constexpr UCHAR kRegisterControl = 0x80;  // bits 0/1 mirror/flip, 2 bridge balance, 4 bulb
constexpr UCHAR kRegisterFrameRate = 0x81;
constexpr UCHAR kRegisterBacklight = 0x8E;
constexpr UCHAR kRegisterBrightnessSign = 0x8F;
constexpr UCHAR kRegisterSharpness = 0xA6;
constexpr UCHAR kRegisterEffectControl = 0xA8;
constexpr UCHAR kRegisterSaturation = 0xBB;
constexpr UCHAR kRegisterEffectEnable = 0xC6;
constexpr UCHAR kWhiteBalanceBridge = 0x04;

UCHAR& Shadow(CameraContext* context, UCHAR reg) {
    return *ShadowRegister(context, reg);
}

UCHAR WithBits(UCHAR value, UCHAR mask, bool set) {
    return set ? static_cast<UCHAR>(value | mask) : static_cast<UCHAR>(value & ~mask);
}

// Sets bit 0 for mirror or bit 1 for flip in the control register. The sensor module receives next
// by address before the register is written.
NTSTATUS MirrorOrFlip(CameraContext* context, bool isMirror, ULONG value) {
    const bool on = value != 0;
    const UCHAR shadow = Shadow(context, kRegisterControl);
    UCHAR next = WithBits(shadow, isMirror ? 0x01 : 0x02, on);
    // The written byte has bit 2 only while the bridge balances; the copy keeps the permission.
    next = WithBits(next, kWhiteBalanceBridge,
                    WhiteBalanceMode(context) == 1 && (shadow & kWhiteBalanceBridge) != 0);
    const NTSTATUS status = CallSensorSetMirrorFlip(
        context->sensorModule, context, isMirror ? TRUE : FALSE, on ? TRUE : FALSE, &next);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The cached copy is updated only after the device write succeeds, and it keeps the bit 2 it
    // had before.
    UCHAR data = next;
    const NTSTATUS written = RegisterAccess(context, 0, kRegisterControl, &data, 0);
    if (NT_SUCCESS(written)) {
        SharedField(Shadow(context, kRegisterControl))
            .store(
                static_cast<UCHAR>((next & ~kWhiteBalanceBridge) | (shadow & kWhiteBalanceBridge)),
                std::memory_order_relaxed);
    }
    return written;
}

// The first call after skipFirstMonitor is set does nothing but clear it. Otherwise the five
// preset bytes, Lcd for 1 and Crt for anything else, are stored as the user values of brightness
// and the four settings after it. No registers are written here.
NTSTATUS Monitor(CameraContext* context, ULONG value) {
    if (context->skipFirstMonitor != 0) {
        context->skipFirstMonitor = 0;
        return STATUS_SUCCESS;
    }
    const UCHAR* preset = value == 1 ? context->config.Lcd : context->config.Crt;
    for (ULONG i = 0; i < 5; ++i) {
        StoreUserSettingValue(context, kBrightness + i, preset[i]);
    }
    return STATUS_SUCCESS;
}

// Only the upper bound is checked: values are unsigned, so the low bound of 0 always holds.
bool OutOfRange(ULONG index, ULONG value) {
    return value > SettingRange(index).highest;
}

NTSTATUS Brightness(CameraContext* context, ULONG level) {
    if (OutOfRange(kBrightness, level)) {
        return STATUS_INVALID_PARAMETER;
    }
    // For example, level 3 writes 64 and sets bit 0x02, while level 10 writes 48 and clears it.
    const UCHAR pairs[] = {0xC3, kBrightnessMagnitude[level], kRegisterBrightnessSign,
                           WithBits(Shadow(context, kRegisterBrightnessSign), 0x02, level < 7)};
    return WriteShadowedBlock(context, pairs, 2);
}

NTSTATUS Contrast(CameraContext* context, ULONG level) {
    if (OutOfRange(kContrast, level)) {
        return STATUS_INVALID_PARAMETER;
    }
    return WriteShadowed(context, 0xA9, kContrastValues[level]);
}

NTSTATUS Gamma(CameraContext* context, ULONG curve) {
    if (OutOfRange(kGamma, curve)) {
        return STATUS_INVALID_PARAMETER;
    }
    // The chosen curve's 17 bytes go to registers 0x90 to 0xA0.
    UCHAR pairs[2 * 17];
    // The tuning item replaces the curves under the module-state lock.
    LockModuleState(context);
    // The lock is held only while the curve is copied; the register write happens after it is
    // released.
    for (ULONG i = 0; i < 17; ++i) {
        pairs[2 * i] = static_cast<UCHAR>(0x90 + i);
        pairs[2 * i + 1] = context->config.GAMMA[curve][i];
    }
    UnlockModuleState(context);
    return WriteRegisterBlock(context, pairs, 17);
}

NTSTATUS WhiteBalance(CameraContext* context, ULONG value) {
    // Passes the stored user gains along with the mode value.
    return ApplyWhiteBalanceSetting(context, value, UserSettingValue(context, kRgain),
                                    UserSettingValue(context, kGgain),
                                    UserSettingValue(context, kBgain));
}

NTSTATUS Flicker(CameraContext* context, ULONG value) {
    // Mode 2 sets bit 6 of 0x66, and the mode also fills bits 3 and 4 of 0xA8. The sensor module
    // receives the unmasked value only after both registers are written.
    const ULONG mode = value & kFlickerBits;
    const UCHAR pairs[] = {
        kRegisterFlicker, WithBits(Shadow(context, kRegisterFlicker), 0x40, mode == 2),
        kRegisterEffectControl,
        static_cast<UCHAR>((Shadow(context, kRegisterEffectControl) & ~0x18) | (mode << 3))};
    const NTSTATUS status = WriteShadowedBlock(context, pairs, 2);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return CallSensorSetFlicker(context->sensorModule, context, value);
}

NTSTATUS OpMode(CameraContext* context, ULONG value) {
    if (OutOfRange(kOpMode, value)) {
        return STATUS_INVALID_PARAMETER;
    }
    // Byte 2 * value goes to register 0x0C and the next byte to 0xAB. The low four bits of the
    // 0xAB byte also replace those of 0x81.
    const UCHAR a = Tuned(context->config.FrameRate[2 * value]);
    const UCHAR b = Tuned(context->config.FrameRate[2 * value + 1]);
    const UCHAR pairs[] = {
        0x0C,
        a,
        0xAB,
        b,
        kRegisterFrameRate,
        static_cast<UCHAR>((Shadow(context, kRegisterFrameRate) & 0xF0) | (b & 0x0F))};
    const NTSTATUS status = WriteShadowedBlock(context, pairs, 3);
    if (NT_SUCCESS(status)) {
        const UCHAR type = context->sensorId;
        // Sensor types 0, 1 and 4 to 7 take the whole 0xAB byte as the top index. The others take
        // the low four bits of the 0x81 copy.
        const bool ownTable = type == 0 || type == 1 || (type >= 4 && type <= 7);
        // The exposure step reads the top index while frames are processed.
        SharedField(context->topIndex)
            .store(ownTable ? b : static_cast<UCHAR>(Shadow(context, kRegisterFrameRate) & 0x0F),
                   std::memory_order_relaxed);
    }
    return status;
}

NTSTATUS Effect(CameraContext* context, ULONG value) {
    // Unknown effects fall back to entry 0, and effectActive is set only for a nonzero effect
    // after the write succeeds.
    const ULONG applied = AppliedSettingValue(kEffect, value);
    const EffectRegisters& effect = kEffects[applied];
    const UCHAR c6 = Shadow(context, kRegisterEffectEnable);
    const UCHAR pairs[] = {kRegisterEffectControl,
                           WithBits(Shadow(context, kRegisterEffectControl), 0x20, effect.a8Bit5),
                           kRegisterEffectEnable,
                           effect.c6Bit7 < 0 ? c6 : WithBits(c6, 0x80, effect.c6Bit7 == 1),
                           0xC0,
                           effect.c0};
    const NTSTATUS status = WriteShadowedBlock(context, pairs, 3);
    if (NT_SUCCESS(status)) {
        SharedField(context->effectActive)
            .store(static_cast<UCHAR>(applied != 0 ? 1 : 0), std::memory_order_relaxed);
    }
    return status;
}

NTSTATUS Led(CameraContext* context, ULONG value) {
    // The enable bit is always set. The LED bit is set only while the camera runs and the value is
    // nonzero.
    const bool lit = value != 0 && context->running != 0;
    const UCHAR pairs[] = {kRegisterLedEnable,
                           WithBits(Shadow(context, kRegisterLedEnable), 0x04, true), kRegisterLed,
                           WithBits(Shadow(context, kRegisterLed), 0x04, lit)};
    return WriteShadowedBlock(context, pairs, 2);
}

// Chooses the normal or the bulb colour correction set.
NTSTATUS ColourCorrection(CameraContext* context, ULONG value) {
    const bool bulb = value != 0;
    UCHAR control = 0;
    // The control register is read from the device, not from the cached copy, and the bulb bit is
    // written only if it differs.
    NTSTATUS status = RegisterAccess(context, 0, kRegisterControl, &control, 1);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (((control & 0x10) != 0) != bulb) {
        // Only the bulb bit: the copy keeps the white-balance permission the camera lacks.
        status = WriteShadowedBits(context, kRegisterControl, WithBits(control, 0x10, bulb), 0x10);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    const SensorConfiguration& config = context->config;
    // Three blocks are written: 10 colour-correction bytes starting at 0xD0, and 9 bytes each
    // starting at 0xC7 and 0xE0.
    const struct {
        UCHAR first;
        const UCHAR* bytes;
        ULONG count;
    } sets[3] = {{0xD0, bulb ? config.BulbColorCorrection : config.ColorCorrection, 10},
                 {0xC7, bulb ? config.BulbRgbGammaN0 : config.RgbGammaN0, 9},
                 {0xE0, bulb ? config.BulbRgbGammaN1 : config.RgbGammaN1, 9}};
    UCHAR pairs[3][2 * 10];
    // The tuning item replaces the colour correction under the module-state lock.
    LockModuleState(context);
    for (ULONG s = 0; s < 3; ++s) {
        for (ULONG i = 0; i < sets[s].count; ++i) {
            pairs[s][2 * i] = static_cast<UCHAR>(sets[s].first + i);
            pairs[s][2 * i + 1] = sets[s].bytes[i];
        }
    }
    UnlockModuleState(context);
    // Writing stops at the first failed block, leaving the earlier blocks written.
    for (ULONG s = 0; s < 3; ++s) {
        status = WriteRegisterBlock(context, pairs[s], sets[s].count);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

}  // namespace

UCHAR BrightnessMagnitude(ULONG level) {
    // Levels of 16 and above give 0.
    return level < 16 ? kBrightnessMagnitude[level] : 0;
}

NTSTATUS ApplySetting(CameraContext* context, ULONG item, ULONG value) {
    // Writes registers only. SetUserSetting stores the user value once this succeeds.
    if (item < kFirstSettingItem || item >= kFirstSettingItem + kUserSettingCount) {
        return STATUS_NOT_SUPPORTED;
    }
    switch (static_cast<UserSetting>(item - kFirstSettingItem)) {
        case kMirror:
            return MirrorOrFlip(context, true, value);
        case kFlip:
            return MirrorOrFlip(context, false, value);
        case kBacklight:
            return WriteShadowed(context, kRegisterBacklight,
                                 WithBits(Shadow(context, kRegisterBacklight), 0x40, value != 0));
        case kMonitor:
            return Monitor(context, value);
        case kBrightness:
            return Brightness(context, value);
        case kContrast:
            return Contrast(context, value);
        case kGamma:
            return Gamma(context, value);
        case kSaturation:
            // Saturation replaces the low four bits of 0xBB and sharpness the high four bits of
            // 0xA6. Higher bits of the value are dropped, so 0x1A becomes 0xA.
            return WriteShadowed(context, kRegisterSaturation,
                                 static_cast<UCHAR>((Shadow(context, kRegisterSaturation) & 0xF0) |
                                                    (value & kFourBits)));
        case kSharpness:
            return WriteShadowed(context, kRegisterSharpness,
                                 static_cast<UCHAR>((Shadow(context, kRegisterSharpness) & 0x0F) |
                                                    ((value & kFourBits) << 4)));
        case kWhiteBalance:
            return WhiteBalance(context, value);
        case kRgain:
            // Each gain is written to its own register, truncated to one byte.
            return WriteShadowed(context, 0x87, static_cast<UCHAR>(value));
        case kGgain:
            return WriteShadowed(context, 0x88, static_cast<UCHAR>(value));
        case kBgain:
            return WriteShadowed(context, 0x89, static_cast<UCHAR>(value));
        case kFlicker:
            return Flicker(context, value);
        case kOpMode:
            return OpMode(context, value);
        case kEffect:
            return Effect(context, value);
        case kLed:
            return Led(context, value);
        case kBulb:
            return ColourCorrection(context, value);
    }
    return STATUS_NOT_SUPPORTED;
}

// Masks each value the same way ApplySetting does, so the stored value matches what was written:
// an effect of 9 is stored as 0.
ULONG AppliedSettingValue(ULONG index, ULONG value) {
    switch (index) {
        case kSaturation:
        case kSharpness:
            return value & kFourBits;
        case kFlicker:
            return value & kFlickerBits;
        case kEffect:
            return value < std::size(kEffects) ? value : 0;
        default:
            return value;
    }
}

// The highest values follow the sizes of the tables the writers index, so an accepted value never
// reads past them.
UserSettingRange SettingRange(ULONG index) {
    switch (index) {
        case kBrightness:
            return {0, std::size(kBrightnessMagnitude) - 1, true};
        case kContrast:
            return {0, std::size(kContrastValues) - 1, true};
        case kGamma:
            return {0, kGammaCurves - 1, true};
        case kOpMode:
            return {0, kOperatingModes - 1, true};
        case kSaturation:
        case kSharpness:
            return {0, kFourBits, false};
        case kFlicker:
            return {0, kFlickerBits, false};
        case kEffect:
            return {0, std::size(kEffects) - 1, false};
        case kRgain:
        case kGgain:
        case kBgain:
            return {0, 0xFF, false};  // one register each
        default:
            return {0, 1,
                    false};  // on or off; Monitor: Crt or Lcd; WhiteBalance: manual or automatic
    }
}

NTSTATUS SetUserSetting(CameraContext* context, ULONG item, ULONG value) {
    // On failure nothing is stored, so the previous user value remains.
    const NTSTATUS status = ApplySetting(context, item, value);
    if (NT_SUCCESS(status)) {
        const ULONG index = item - kFirstSettingItem;
        StoreUserSettingValue(context, index, AppliedSettingValue(index, value));
    }
    return status;
}
