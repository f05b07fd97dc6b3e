/*
 * Identifies the module behind the sensor type in context->sensorId and stores its code and
 * configuration name. Each probe powers the sensor through bridge register writes, reads identity
 * registers over the serial bus with a bounded number of spaced attempts, then writes the
 * power-down register 0x08 whatever the result. Types 0, 1 and 4 share one 16-bit probe, while
 * types 5, 6 and 7 have their own power sequences and 8-bit reads. Any other type is named without
 * a probe and gets kNoModule.
 */
#include "driver/sensor/sensor_detect.h"

#include "driver/camera/camera_context.h"
#include "driver/framework/register_access.h"
#include "driver/sensor/sensor_bus.h"

namespace {

// Indexed by the low four bits of the sensor type; entries 8 and 12 to 15 are empty.
const WCHAR* const kSensorTypeNames[16] = {
    u"MICRON", u"P41K", u"P62K", u"W62K", u"R31", u"OV7670", u"R57B", u"SN4417",
    u"",       u"P41J", u"P62J", u"W62J", u"",    u"",       u"",     u""};

constexpr ULONG kPowerUpMs = 500;

struct Attempts {
    ULONG count;
    ULONG apartMs;
};
// Ten attempts give at most nine 10 ms waits, 90 ms in all.
constexpr Attempts kUsualAttempts = {10, 10};

// The write's status is dropped; a failed power-up shows only as probes that never match.
void PowerUp(CameraContext* context, const UCHAR* pairs, ULONG count) {
    WriteRegisterBlock(context, pairs, count);
}

void PowerDown(CameraContext* context, UCHAR value) {
    UCHAR data = value;
    RegisterAccess(context, 0, 0x08, &data, 0);
}

// Repeats `probe` until it matches or the attempts run out; the wait comes between attempts.
template <typename Probe>
bool Repeat(Attempts attempts, Probe probe) {
    // The wait comes only before attempts after the first, and a count of 0 returns false without
    // probing.
    for (ULONG attempt = 0; attempt < attempts.count; ++attempt) {
        if (attempt != 0) {
            SensorDelay(attempts.apartMs);
        }
        if (probe()) {
            return true;
        }
    }
    return false;
}

bool Read16Is(CameraContext* context, UCHAR address, UCHAR reg, USHORT expected) {
    USHORT value = 0;
    return NT_SUCCESS(ReadSensor16(context, address, reg, &value)) && value == expected;
}

bool Read8Is(CameraContext* context, UCHAR address, UCHAR reg, UCHAR expected) {
    UCHAR value = 0;
    return NT_SUCCESS(ReadSensor8(context, address, reg, &value)) && value == expected;
}

bool Write16At(CameraContext* context, UCHAR address, UCHAR reg, USHORT value) {
    return NT_SUCCESS(SelectSensorAddress(context, address)) &&
           NT_SUCCESS(WriteSensor16(context, kProbeWrite16, reg, value));
}

bool Write8At(CameraContext* context, UCHAR address, UCHAR reg, UCHAR value) {
    return NT_SUCCESS(SelectSensorAddress(context, address)) &&
           NT_SUCCESS(WriteSensor8(context, kProbeWrite8, reg, value));
}

// Types 0, 1, 4 and 7 power the sensor the same way.
constexpr UCHAR kPowerSensor[] = {0x08, 3, 0x09, 3, 0x12, 4};

// A 16-bit sensor answering an identity after an optional set-up write.
bool Probe16(CameraContext* context, UCHAR address, UCHAR setupReg, USHORT setupValue,
             bool withSetup, UCHAR idReg, USHORT id) {
    PowerUp(context, kPowerSensor, 3);
    SensorDelay(kPowerUpMs);
    const bool match = Repeat(kUsualAttempts, [&] {
        // With withSetup, the set-up write is repeated before every identity read, and a failed
        // write ends that attempt.
        if (withSetup && !Write16At(context, address, setupReg, setupValue)) {
            return false;
        }
        return Read16Is(context, address, idReg, id);
    });
    PowerDown(context, 0);
    return match;
}

struct Detected {
    UCHAR moduleCode;
    const WCHAR* name;
};

Detected DetectType5(CameraContext* context) {
    SensorDelay(kPowerUpMs);
    const UCHAR power[] = {0x08, 7, 0x04, 1, 0x09, 3};
    PowerUp(context, power, 3);
    SensorDelay(kPowerUpMs);
    bool variant = false;
    // Repeat's result is not used: type 5 always yields kModuleOV7670, and only the name changes,
    // to OV7635 when register 0x0A reads 0x76 and 0x0B reads 0x30.
    Repeat(kUsualAttempts, [&] {
        if (!Read8Is(context, 0x42, 0x0A, 0x76)) {
            return false;
        }
        variant = Read8Is(context, 0x42, 0x0B, 0x30);
        return true;
    });
    PowerDown(context, 0);
    return {kModuleOV7670, variant ? u"OV7635" : u"OV7670"};
}

Detected DetectType6(CameraContext* context) {
    const UCHAR power[] = {0x08, 7, 0x09, 3, 0x12, 4};
    PowerUp(context, power, 3);
    SensorDelay(kPowerUpMs);
    Detected detected = {kModuleR57B, u"R57B"};
    // Falls back to R57B when both the R46 and the GC0305 probes fail, so type 6 never yields
    // kNoModule; the GC0305 tries are 100 ms apart, up to 400 ms of waiting.
    const bool r46 = Repeat({5, 10}, [&] {
        return Write8At(context, 0x5A, 0xEC, 0x00) && Read8Is(context, 0x5A, 0xB1, 0x01) &&
               Read8Is(context, 0x5A, 0xB2, 0xCD);
    });
    if (r46) {
        detected = {kModuleR46, u"R46"};
    } else if (Repeat({5, 100}, [&] { return Read8Is(context, 0x30, 0x00, 0x29); })) {
        detected = {kModuleGC0305, u"GC0305"};
    }
    // This type powers down with 4 rather than 0.
    PowerDown(context, 4);
    return detected;
}

Detected DetectType7(CameraContext* context) {
    PowerUp(context, kPowerSensor, 3);
    // There is no settle delay after power-up here; the ten attempts come 100 ms apart instead, up
    // to 900 ms. The name stays that of type 7 even when nothing matched.
    const bool match = Repeat({10, 100}, [&] { return Read8Is(context, 0x68, 0xFF, 0x17); });
    PowerDown(context, 0);
    return {match ? kModuleSN4417 : kNoModule, kSensorTypeNames[7]};
}

Detected Detect(CameraContext* context) {
    switch (context->sensorId) {
        case 0:
            // Type 0 never yields kNoModule: the identity 0x1229 picks R74, and anything else
            // picks Micron.
            if (Probe16(context, 0xBA, 0xF0, 0x0000, true, 0x00, 0x1229)) {
                return {kModuleR74, u"R74"};
            }
            return {kModuleMicron, kSensorTypeNames[0]};
        case 1:
            return {Probe16(context, 0xC2, 0, 0, false, 0x00, 0x3DB1) ? kModuleP41K : kNoModule,
                    kSensorTypeNames[1]};
        case 4:
            return {
                Probe16(context, 0xB8, 0x01, 0x0004, true, 0x36, 0x823A) ? kModuleR31 : kNoModule,
                kSensorTypeNames[4]};
        case 5:
            return DetectType5(context);
        case 6:
            return DetectType6(context);
        case 7:
            return DetectType7(context);
        // Types 2 and 3 and every other value reach here; SensorTypeName masks the value, so 0x13
        // is named as type 3.
        default:
            return {kNoModule, SensorTypeName(context->sensorId)};
    }
}

}  // namespace

const WCHAR* SensorTypeName(UCHAR sensorId) {
    // The mask keeps any byte inside the 16 entries: 0x25 reads entry 5.
    return kSensorTypeNames[sensorId & 0x0F];
}

void DetectSensor(CameraContext* context) {
    const Detected detected = Detect(context);
    // Both fields are overwritten on every call.
    context->moduleCode = detected.moduleCode;
    context->sensorName = detected.name;
}
