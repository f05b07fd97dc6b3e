/*
 * Turns a table of sensor module descriptions into the five module slots: each entry gives the bus
 * width, power-on sequence, start registers, starting exposure index and gain, three flicker-mode
 * exposure tables and a mirror/flip layout. InstallSensorModule fills the slots for a listed
 * module code, adding the frame step only when ModuleHasFrameStep agrees. StartModule allocates or
 * reuses the module state under the state lock, loads flicker mode 1 and raises the exposure
 * events, then releases the lock before powering the sensor and writing its start registers. The
 * mirror/flip and flicker routines change that state under the same lock, and StopModule frees it
 * there.
 */
#include "driver/sensor/sensor_modules.h"

#include <algorithm>
#include <atomic>

#include "driver/camera/camera_context.h"
#include "driver/framework/register_access.h"
#include "driver/pipeline/auto_exposure.h"
#include "driver/sensor/exposure_tables.h"
#include "driver/sensor/sensor_bus.h"
#include "driver/sensor/sensor_frame_step.h"

namespace {

// Wait after bridge register 0x09 is set to 1 at power-on, before any start register is written.
constexpr ULONG kStartDelayMs = 500;
// Stored in the module state's skip count after a successful mirror or flip, so the next two
// frames are marked damaged.
constexpr ULONG kMirrorSkipFrames = 2;
// Used only when flicker mode 0 is chosen and configuration flag ODAEGFlag[0] is nonzero.
constexpr ULONG kFlickerSkipFrames = 4;

// One sensor register write; on 8-bit modules WriteSensor sends only the low byte of value.
struct SensorWrite {
    UCHAR reg;
    USHORT value;
};

// How a module reaches its mirror and flip bits.
struct MirrorFlipLayout {
    UCHAR reg;
    USHORT mirrorBit;
    USHORT flipBit;
    // True when setting the bit means "on"; false when the bit is cleared for "on". WithBit
    // applies this.
    bool mirrorSetWhenOn;
    bool flipSetWhenOn;
    const UCHAR* colourPhase;  // bits 6-7 of bridge register 0x80 for neither, mirror, flip,
                               // both; nullptr: left as they are
    SensorWrite before;        // written first when before.reg != 0
    // Passed only to the write of reg itself, not to the before write.
    ULONG pollWaitMs;
};

// Bridge writes made before the start registers, carried out by PowerOnSensor.
enum class PowerOn {
    Standard,        // 0x09 = 1, then wait
    ClockFirst,      // 0x08 = 4, 0x09 = 1, then wait
    ClockOnlyNoWait  // 0x08 = 4
};

struct ModuleDescription {
    UCHAR code;
    // Selects WriteSensor16 or WriteSensor8 for every sensor write of the module.
    bool wide;  // 16-bit sensor registers
    bool exposureLoop;
    // Exposure-table index and gain written into the state at start; unused when exposureLoop is
    // false.
    ULONG startIndex;
    ULONG startGain;
    PowerOn powerOn;
    const SensorWrite* startRegisters;
    ULONG startCount;
    ULONG betweenWritesMs;
    // Indexed by flicker mode 0 to 2, as in module.exposure[mode].
    const ExposureTable* exposure;       // three tables, or nullptr
    const MirrorFlipLayout* mirrorFlip;  // nullptr: the module's own routine or none
};

// Indexed by the low two bits of bridge register 0x80's value. In kPhaseOV entries 0 and 1 match,
// and so do 2 and 3, so only bit 1 chooses the phase there.
constexpr UCHAR kPhaseNormal[4] = {0x80, 0xC0, 0x00, 0x40};
constexpr UCHAR kPhaseOV[4] = {0x40, 0x40, 0xC0, 0xC0};

constexpr SensorWrite kMicronStart[] = {
    {0x03, 0x01E7}, {0x04, 0x0287}, {0x30, 0x0002}, {0x01, 0x0008}, {0x02, 0x0012}};
constexpr SensorWrite kR74Start[] = {{0xF0, 0x0002}, {0xC8, 0x870B}, {0xF0, 0x0001}, {0x9B, 0x0400},
                                     {0x06, 0x1010}, {0xF0, 0x0000}, {0x0D, 0x0008}, {0x03, 0x01F8},
                                     {0x04, 0x0287}, {0x06, 0x0040}, {0x20, 0x4403}};
constexpr SensorWrite kP41KStart[] = {{0x08, 0x1D03}, {0x03, 0x01E5}, {0x04, 0x0285}};
constexpr SensorWrite kR31Start[] = {{0x01, 0x0004}, {0x62, 0x0419}, {0x03, 0x01E7},
                                     {0x04, 0x0287}, {0x06, 0x0045}, {0x20, 0x0200},
                                     {0x01, 0x0001}, {0x08, 0x1080}, {0x06, 0x0010}};
constexpr SensorWrite kR57BStart[] = {{0xEC, 0x04}, {0xAF, 0x01}, {0xEC, 0x00}, {0x7B, 0xFF},
                                      {0xEC, 0x05}, {0x1B, 0x07}, {0x12, 0x20}, {0x17, 0x40},
                                      {0x06, 0x71}, {0x07, 0xF4}, {0x08, 0x02}, {0x09, 0x88}};
constexpr SensorWrite kSN4417Start[] = {{0xDF, 0x6D}, {0xDD, 0x18}, {0x5A, 0xE0}, {0x5C, 0x07},
                                        {0x5D, 0xB0}, {0x5E, 0x1E}, {0x60, 0x71}, {0xEF, 0x00},
                                        {0xE9, 0x00}, {0xEA, 0x00}, {0x90, 0x24}, {0x91, 0xB2},
                                        {0x82, 0x32}, {0xFD, 0x00}};
constexpr SensorWrite kOV7670Start[] = {{0x12, 0x80}, {0x11, 0x40}, {0x12, 0x01}, {0x13, 0x00},
                                        {0x3C, 0x80}, {0x17, 0x12}, {0x18, 0x63}, {0x4D, 0x80}};
constexpr SensorWrite kR46Start[] = {{0xEC, 0x07}, {0x36, 0x01}, {0xEC, 0x00}, {0x7B, 0xFF},
                                     {0xEC, 0x02}, {0x02, 0x0E}, {0x0C, 0x05}, {0x1F, 0x0E},
                                     {0x0B, 0x00}, {0x03, 0x25}};
constexpr SensorWrite kGC0305Start[] = {{0x1F, 0xDC}, {0x15, 0x08}, {0x16, 0x01}, {0x17, 0xEA},
                                        {0x02, 0x3E}, {0x18, 0x02}, {0x19, 0x84}, {0x01, 0x87}};

// A nonzero before.reg is written ahead of the mirror register: R31 writes 0x01 = 0x0004 and R57B
// writes 0xEC = 0x05 first. P41K, OV7670 and GC0305 clear bits for "on", and SN4417 does so for
// flip alone.
constexpr MirrorFlipLayout kMicronMirror = {0x20, 0x4000,       0x8000, true,
                                            true, kPhaseNormal, {0, 0}, 0};
constexpr MirrorFlipLayout kR31Mirror = {0x20, 0x4000,       0x8000,         true,
                                         true, kPhaseNormal, {0x01, 0x0004}, 0};
constexpr MirrorFlipLayout kP41KMirror = {0x20, 0x4000, 0x8000, false, true, nullptr, {0, 0}, 0};
constexpr MirrorFlipLayout kSN4417Mirror = {0xFD, 0x80, 0x40, true, false, nullptr, {0, 0}, 10};
constexpr MirrorFlipLayout kR57BMirror = {0x01, 0x40,         0x80,         true,
                                          true, kPhaseNormal, {0xEC, 0x05}, 0};
constexpr MirrorFlipLayout kOV7670Mirror = {0x1E, 0x20, 0x10, false, false, kPhaseOV, {0, 0}, 0};
constexpr MirrorFlipLayout kGC0305Mirror = {0x1F,  0x80,         0x40,   false,
                                            false, kPhaseNormal, {0, 0}, 0};

// Takes the array length from the type, so each start count always matches its list.
template <ULONG N>
constexpr ULONG CountOf(const SensorWrite (&)[N]) {
    return N;
}

// Looked up by code through Describe; codes absent from this list get no slots. R74 has no layout
// because MirrorFlipR74 handles it. R46 runs no exposure loop and has no tables. GC0305 starts at
// index 4, every other looped module at 3.
const ModuleDescription kModules[] = {
    {kModuleMicron, true, true, 3, 170, PowerOn::Standard, kMicronStart, CountOf(kMicronStart), 0,
     kMicronExposure, &kMicronMirror},
    {kModuleR74, true, true, 3, 170, PowerOn::Standard, kR74Start, CountOf(kR74Start), 0,
     kMicronExposure, nullptr},
    {kModuleP41K, true, true, 3, 204, PowerOn::Standard, kP41KStart, CountOf(kP41KStart), 0,
     kP41KExposure, &kP41KMirror},
    {kModuleR31, true, true, 3, 170, PowerOn::Standard, kR31Start, CountOf(kR31Start), 0,
     kMicronExposure, &kR31Mirror},
    {kModuleR57B, false, true, 3, 16, PowerOn::ClockFirst, kR57BStart, CountOf(kR57BStart), 0,
     kR57BExposure, &kR57BMirror},
    {kModuleSN4417, false, true, 3, 128, PowerOn::Standard, kSN4417Start, CountOf(kSN4417Start), 10,
     kSN4417Exposure, &kSN4417Mirror},
    {kModuleOV7670, false, true, 3, 170, PowerOn::Standard, kOV7670Start, CountOf(kOV7670Start), 0,
     kOV7670Exposure, &kOV7670Mirror},
    {kModuleR46, false, false, 0, 0, PowerOn::ClockOnlyNoWait, kR46Start, CountOf(kR46Start), 0,
     nullptr, nullptr},
    {kModuleGC0305, false, true, 4, 216, PowerOn::ClockFirst, kGC0305Start, CountOf(kGC0305Start),
     0, kGC0305Exposure, &kGC0305Mirror},
};

// Linear search; kNoModule and any unlisted code give nullptr, which every caller treats as "do
// nothing and succeed".
const ModuleDescription* Describe(UCHAR code) {
    for (const ModuleDescription& module : kModules) {
        if (module.code == code) {
            return &module;
        }
    }
    return nullptr;
}

NTSTATUS WriteBridge(CameraContext* context, UCHAR reg, UCHAR value) {
    // RegisterAccess takes the value by pointer, so it is copied to a local first.
    UCHAR data = value;
    return RegisterAccess(context, 0, reg, &data, 0);
}

NTSTATUS WriteSensor(CameraContext* context, bool wide, UCHAR reg, USHORT value,
                     ULONG pollWaitMs = 0) {
    if (wide) {
        return WriteSensor16(context, context->sensorBusCommand, reg, value, pollWaitMs);
    }
    return WriteSensor8(context, context->sensorBusCommand, reg, static_cast<UCHAR>(value),
                        pollWaitMs);
}

// config.MirrorFlip keeps the mirror register's last accepted value, low byte first: bytes {0x03,
// 0x40} read as 0x4003.
USHORT MirrorFlipShadow(const CameraContext* context) {
    return static_cast<USHORT>(context->config.MirrorFlip[0] |
                               (context->config.MirrorFlip[1] << 8));
}

void SetMirrorFlipShadow(CameraContext* context, USHORT value) {
    context->config.MirrorFlip[0] = static_cast<UCHAR>(value & 0xFF);
    context->config.MirrorFlip[1] = static_cast<UCHAR>(value >> 8);
}

// Selects a flicker mode's exposure table and configured gain tables.
void SelectFlickerTables(CameraContext* context, const ModuleDescription& module, ULONG mode) {
    SensorModuleState* state = context->moduleState;
    const SensorConfiguration& config = context->config;
    state->table = module.exposure[mode];
    const UCHAR* steps = mode == 0 ? config.GS0 : mode == 1 ? config.GS1 : config.GS2;
    const ULONG* low = mode == 0 ? config.MinG0 : mode == 1 ? config.MinG1 : config.MinG2;
    const ULONG* high = mode == 0 ? config.MaxG0 : mode == 1 ? config.MaxG1 : config.MaxG2;
    const ULONG count = mode == 0 ? 26 : 22;
    std::fill(std::begin(state->gainStep), std::end(state->gainStep), UCHAR{0});
    std::fill(std::begin(state->minGain), std::end(state->minGain), ULONG{0});
    std::fill(std::begin(state->maxGain), std::end(state->maxGain), ULONG{0});
    std::copy(steps, steps + count, state->gainStep);
    std::copy(low, low + count, state->minGain);
    std::copy(high, high + count, state->maxGain);
    state->normalMaximumGain = config.NormalMaximumGain[mode];
    state->fullIndex = mode == 0 ? 7 : 3;
    state->flickerMode = mode;
}

// --- Slot 1: start -------------------------------------------------------------------------

NTSTATUS PowerOnSensor(CameraContext* context, PowerOn kind) {
    NTSTATUS status = STATUS_SUCCESS;
    // ClockFirst and ClockOnlyNoWait write 0x08 = 4 first. ClockOnlyNoWait then stops, and each
    // later step runs only if the previous write succeeded.
    if (kind != PowerOn::Standard) {
        status = WriteBridge(context, 0x08, 4);
    }
    if (kind == PowerOn::ClockOnlyNoWait) {
        return status;
    }
    if (NT_SUCCESS(status)) {
        status = WriteBridge(context, 0x09, 1);
    }
    if (NT_SUCCESS(status)) {
        SensorDelay(kStartDelayMs);
    }
    return status;
}

// An unlisted code succeeds with no state. A state left from an earlier start is reused, and
// fields other than the ones set here keep their values.
NTSTATUS StartModule(CameraContext* context) {
    const ModuleDescription* module = Describe(context->moduleCode);
    if (module == nullptr) {
        return STATUS_SUCCESS;
    }
    LockModuleState(context);
    if (context->moduleState == nullptr) {
        auto* state = static_cast<SensorModuleState*>(
            ExAllocatePool(NonPagedPool, sizeof(SensorModuleState)));
        if (state == nullptr) {
            UnlockModuleState(context);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        *state = SensorModuleState{};
        context->moduleState = state;
    }
    SensorModuleState* state = context->moduleState;
    // Seeds the high byte from the configured mirror/flip value so later mirror changes and the
    // frame step begin from it.
    state->mirrorFlipHigh = context->config.MirrorFlip[1];
    if (module->exposureLoop) {
        state->index = module->startIndex;
        state->gain = module->startGain;
        // Every looped module starts in flicker mode 1, whatever mode was configured.
        SelectFlickerTables(context, *module, 1);
        SetEventFlags(context, kEventExposureChanged | kEventIndexChanged | kEventGainChanged);
        // Frames are held back until the frame step has written the first exposure set; without
        // a frame step nothing would ever release them.
        if (context->sensorModule.SensorFrameStep != nullptr) {
            SetEventFlags(context, kEventHoldFrames);
        }
    } else {
        // The sensor runs its own exposure: nothing holds the frames back.
        ClearEventFlags(context, kEventHoldFrames);
    }
    // The lock is dropped before the bridge writes and the 500 ms power-on wait, so property
    // requests and the frame step are not held up by them.
    UnlockModuleState(context);

    NTSTATUS status = PowerOnSensor(context, module->powerOn);
    // Stops at the first failed write and returns its status; the state stays allocated until
    // StopModule. The pause comes only between writes, e.g. SN4417 waits 10 ms before each of its
    // 13 later writes.
    for (ULONG i = 0; NT_SUCCESS(status) && i < module->startCount; ++i) {
        if (i != 0 && module->betweenWritesMs != 0) {
            SensorDelay(module->betweenWritesMs);
        }
        status = WriteSensor(context, module->wide, module->startRegisters[i].reg,
                             module->startRegisters[i].value);
    }
    return status;
}

// --- Slot 2: stop --------------------------------------------------------------------------

NTSTATUS StopModule(CameraContext* context) {
    // The bridge write runs before the lock is taken. The state is freed even if that write fails,
    // and its status is what the caller gets.
    const NTSTATUS status = WriteBridge(context, 0x09, 3);
    // A frame step still running on the processing thread finishes before the state goes.
    LockModuleState(context);
    if (context->moduleState != nullptr) {
        ExFreePool(context->moduleState);
        context->moduleState = nullptr;
    }
    UnlockModuleState(context);
    return status;
}

// --- Slot 4: mirror and flip ---------------------------------------------------------------

void SetColourPhase(const UCHAR* phase, UCHAR* registerValue) {
    if (phase == nullptr) {
        return;
    }
    const ULONG which = (*registerValue & 0x01) | (*registerValue & 0x02);
    *registerValue = static_cast<UCHAR>((*registerValue & 0x3F) | phase[which]);
}

// With setWhenOn false the bit is set only when on is zero: for OV7670's mirror bit 0x20, on =
// TRUE clears it.
USHORT WithBit(USHORT value, USHORT bit, bool setWhenOn, BOOLEAN on) {
    const bool set = setWhenOn ? on != 0 : on == 0;
    return set ? static_cast<USHORT>(value | bit) : static_cast<USHORT>(value & ~bit);
}

// Needs module.mirrorFlip and the module state to exist, as SetMirrorFlipLocked checks. The new
// value is built from the stored copy, and the whole 16-bit value goes to the sensor; 8-bit
// modules get its low byte.
NTSTATUS MirrorFlipByLayout(CameraContext* context, const ModuleDescription& module,
                            BOOLEAN isMirror, BOOLEAN on, UCHAR* registerValue) {
    const MirrorFlipLayout& layout = *module.mirrorFlip;
    const USHORT shadow =
        isMirror ? WithBit(MirrorFlipShadow(context), layout.mirrorBit, layout.mirrorSetWhenOn, on)
                 : WithBit(MirrorFlipShadow(context), layout.flipBit, layout.flipSetWhenOn, on);
    NTSTATUS status = STATUS_SUCCESS;
    if (layout.before.reg != 0) {
        status = WriteSensor(context, module.wide, layout.before.reg, layout.before.value);
    }
    if (NT_SUCCESS(status)) {
        status = WriteSensor(context, module.wide, layout.reg, shadow, layout.pollWaitMs);
    }
    if (NT_SUCCESS(status) && module.code == kModuleR57B) {
        // Moving the read-out start by one column keeps the colour order in step.
        const UCHAR readMode = static_cast<UCHAR>(shadow & 0xFF);
        status =
            WriteSensor(context, false, 0x03, readMode == 0x90 || readMode == 0xD0 ? 0x00 : 0x0A);
    }
    // A change the sensor did not take whole leaves the copy as it was: the item fails, and the
    // next attempt starts from the old state.
    if (!NT_SUCCESS(status)) {
        return status;
    }
    SetMirrorFlipShadow(context, shadow);
    context->moduleState->mirrorFlipHigh = static_cast<UCHAR>(shadow >> 8);
    SetColourPhase(layout.colourPhase, registerValue);
    context->moduleState->skip = kMirrorSkipFrames;
    return STATUS_SUCCESS;
}

// R74 flips by its read-mode register and moves its window start so the colour order holds.
NTSTATUS MirrorFlipR74(CameraContext* context, BOOLEAN isMirror, BOOLEAN on) {
    // Bit 0x0002 is mirror and 0x0001 is flip, both cleared for "on". Example: 0x0003 with mirror
    // on becomes 0x0001, so register 0x01 gets 0 and register 0x02 gets 38. Bridge register 0x80's
    // value is left unchanged for R74.
    USHORT shadow = MirrorFlipShadow(context);
    shadow = isMirror ? WithBit(shadow, 0x0002, false, on) : WithBit(shadow, 0x0001, false, on);
    const bool mirrored = (shadow & 0x0002) == 0;
    const bool flipped = (shadow & 0x0001) == 0;
    const SensorWrite writes[] = {{0xF0, 0x0000},
                                  {0x20, shadow},
                                  {0x01, static_cast<USHORT>(flipped ? 20 : 0)},
                                  {0x02, static_cast<USHORT>(mirrored ? 38 : 35)}};
    for (const SensorWrite& write : writes) {
        const NTSTATUS status = WriteSensor(context, true, write.reg, write.value);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // The stored copy follows register 0x20 as soon as it is written, so if a window write
        // fails afterwards, the copy still matches the sensor's read-mode register.
        if (write.reg == 0x20) {
            SetMirrorFlipShadow(context, shadow);
            context->moduleState->mirrorFlipHigh = static_cast<UCHAR>(shadow >> 8);
        }
    }
    context->moduleState->skip = kMirrorSkipFrames;
    return STATUS_SUCCESS;
}

NTSTATUS SetMirrorFlipLocked(CameraContext* context, BOOLEAN isMirror, BOOLEAN on,
                             UCHAR* registerValue) {
    const ModuleDescription* module = Describe(context->moduleCode);
    // Before capture starts or after it stops there is no state, and the request succeeds without
    // writing anything.
    if (module == nullptr || context->moduleState == nullptr) {
        return STATUS_SUCCESS;
    }
    // Checked ahead of the layout test, because R74's layout is nullptr.
    if (module->code == kModuleR74) {
        return MirrorFlipR74(context, isMirror, on);
    }
    if (module->mirrorFlip == nullptr) {
        return STATUS_SUCCESS;
    }
    return MirrorFlipByLayout(context, *module, isMirror, on, registerValue);
}

NTSTATUS SetMirrorFlip(CameraContext* context, BOOLEAN isMirror, BOOLEAN on, UCHAR* registerValue) {
    // Keeps the frame step and StopModule from seeing the stored copy, skip count and high byte
    // only partly changed, and from freeing the state in the middle of the change.
    LockModuleState(context);
    const NTSTATUS status = SetMirrorFlipLocked(context, isMirror, on, registerValue);
    UnlockModuleState(context);
    return status;
}

// --- Slot 5: flicker -----------------------------------------------------------------------

NTSTATUS SetFlickerLocked(CameraContext* context, ULONG flicker) {
    const ModuleDescription* module = Describe(context->moduleCode);
    SensorModuleState* state = context->moduleState;
    // Only the low two bits count: a flicker value of 5 selects mode 1, and 3 is ignored with
    // success.
    const ULONG mode = flicker & 3;
    if (module == nullptr || !module->exposureLoop || state == nullptr || mode > 2) {
        return STATUS_SUCCESS;
    }
    const ULONG previous = state->flickerMode;
    SelectFlickerTables(context, *module, mode);
    if (mode == 0) {
        // Mode 0's full-integration entry is 7 rather than 3, so low indices shift up by four:
        // index 3 becomes 7.
        if (state->index <= 3) {
            state->index += 4;
        }
        if (context->config.ODAEGFlag[0] != 0) {
            state->skip = kFlickerSkipFrames;
        }
    }
    // The other modes' tables are shorter: stay on an entry that exists.
    if (state->table.count != 0 && state->index >= state->table.count) {
        // When the new table has count entries and index is count or more, index drops to count -
        // 1.
        state->index = state->table.count - 1;
    }
    // The whole exposure set is rewritten only when the mode really changes; the gain tables are
    // reloaded either way.
    if (mode != previous) {
        SetEventFlags(context, kEventExposureChanged);
    }
    return STATUS_SUCCESS;
}

// The frame step must never see one mode's table with another mode's bounds.
NTSTATUS SetFlicker(CameraContext* context, ULONG flicker) {
    LockModuleState(context);
    const NTSTATUS status = SetFlickerLocked(context, flicker);
    UnlockModuleState(context);
    return status;
}

}  // namespace

// Needs no module state or lock, since it returns the static table. It is empty for unlisted
// codes, for modules without tables such as R46, and for modes above 2.
ExposureTable ModuleExposureTable(UCHAR moduleCode, ULONG flickerMode) {
    const ModuleDescription* module = Describe(moduleCode);
    if (module == nullptr || module->exposure == nullptr || flickerMode > 2) {
        return ExposureTable{nullptr, 0};
    }
    return module->exposure[flickerMode];
}

void InstallSensorModule(CameraContext* context) {
    // All slots are cleared before the lookup, so an unlisted code leaves the defaults, which
    // succeed and do nothing through the Call* helpers.
    InitializeExposureControl(context);
    context->sensorModule = SensorModuleSlots{};
    if (Describe(context->moduleCode) == nullptr) {
        return;
    }
    // This must come before capture start, because StartModule checks this slot to decide whether
    // frames are held until the first exposure set is written.
    if (ModuleHasFrameStep(context->moduleCode)) {
        context->sensorModule.SensorFrameStep = SensorFrameStep;
    }
    context->sensorModule.SensorStart = StartModule;
    context->sensorModule.SensorStop = StopModule;
    context->sensorModule.SensorSetMirrorFlip = SetMirrorFlip;
    context->sensorModule.SensorSetFlicker = SetFlicker;
}
