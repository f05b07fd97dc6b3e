// Each module loads its exposure the same way: 0x67 = number of value bytes, 0x68 onwards the
// sensor registers, 0x72 onwards the value bytes (a 16-bit register takes two, low first), and
// 0x60 = the bus command with bit 4, so the bridge loads them at the next frame start. The modules
// differ in which registers they load, in which phase, and in what else they do per frame; the
// table below says so, and one routine follows it.
#include "driver/sensor/sensor_frame_step.h"

#include "driver/camera/camera_frame_context.h"
#include "driver/framework/register_access.h"
#include "driver/pipeline/auto_exposure.h"
#include "driver/sensor/sensor_bus.h"
#include "driver/sensor/sensor_module.h"
#include "driver/sensor/shadow_registers.h"

namespace {

constexpr UCHAR kStatusMarker = 0x5A;
constexpr ULONG kBlueWindows = 44;  // status packet offset of the nine blue window values
constexpr UCHAR kContentLevel = 3;  // a blue window above this shows a picture
constexpr UCHAR kLoadCount = 0x67;
constexpr UCHAR kLoadRegisters = 0x68;
constexpr UCHAR kLoadValues = 0x72;
constexpr UCHAR kLoadAtFrameStart = 0x10;
constexpr UCHAR kBridgeClock = 0x09;
constexpr UCHAR kReadoutRegister = 0x66;
constexpr UCHAR kReadMode = 0x20;
constexpr ULONG kMaxLoadBytes = 10;

constexpr UCHAR kPendingLoad =
    kEventExposureChanged | kEventIndexChanged | kEventGainChanged | kEventDigitalChanged;

// Where one value byte of a load comes from.
enum class Byte : UCHAR {
    None,  // no second byte: an 8-bit register
    Zero,
    PageSelect,
    Integration,      // low byte of the integration (the digital one while in use)
    IntegrationHigh,  // its high byte, 0 while the digital integration is in use
    EntryIntegrationHigh,
    FirstLow,
    FirstHigh,
    SecondLow,
    SecondHigh,
    GainLow,  // the sensor gain, or MinimumGain while the digital integration is in use
    GainHigh,
    IntegrationBits0To1,
    IntegrationBits2To9,
    IntegrationBits10To15,
    TimingBits8To9,  // (bits 8-9 of second) x 16 + bits 8-9 of first
};

struct LoadRegister {
    UCHAR reg;
    Byte low;
    Byte high;
};

struct Load {
    const LoadRegister* registers;
    ULONG count;
    UCHAR trigger;     // eventFlags bits that call for this load
    UCHAR clears;      // bits cleared once the camera took it (some modules clear later)
    bool bridgeClock;  // register 0x09 = the entry's fourth number, in the same request
    bool endsDigital;  // the load that ends the digital integration's in-use flag
};

template <ULONG N>
constexpr Load MakeLoad(const LoadRegister (&registers)[N], UCHAR trigger, UCHAR clears,
                        bool bridgeClock, bool endsDigital) {
    return Load{registers, N, trigger, clears, bridgeClock, endsDigital};
}

constexpr LoadRegister kMicronSet[] = {{0x09, Byte::Integration, Byte::IntegrationHigh},
                                       {0x06, Byte::FirstLow, Byte::FirstHigh},
                                       {0x05, Byte::SecondLow, Byte::SecondHigh},
                                       {0x35, Byte::GainLow, Byte::GainHigh}};
constexpr LoadRegister kR74Set[] = {{0x09, Byte::Integration, Byte::IntegrationHigh},
                                    {0x06, Byte::FirstLow, Byte::FirstHigh},
                                    {0x05, Byte::SecondLow, Byte::SecondHigh},
                                    {0x2F, Byte::GainLow, Byte::GainHigh}};
constexpr LoadRegister kR31Set[] = {{0x01, Byte::PageSelect, Byte::Zero},
                                    {0x09, Byte::Integration, Byte::EntryIntegrationHigh},
                                    {0x06, Byte::FirstLow, Byte::FirstHigh},
                                    {0x05, Byte::SecondLow, Byte::SecondHigh},
                                    {0x35, Byte::GainLow, Byte::GainHigh}};
constexpr LoadRegister kR57BEarly[] = {{0x0E, Byte::Integration, Byte::None},
                                       {0x0D, Byte::EntryIntegrationHigh, Byte::None}};
constexpr LoadRegister kR57BLate[] = {{0x15, Byte::FirstLow, Byte::None},
                                      {0x14, Byte::FirstHigh, Byte::None},
                                      {0x1A, Byte::SecondLow, Byte::None},
                                      {0x19, Byte::SecondHigh, Byte::None},
                                      {0x1C, Byte::GainLow, Byte::None}};
constexpr LoadRegister kSN4417Early[] = {{0x71, Byte::Integration, Byte::None},
                                         {0x72, Byte::EntryIntegrationHigh, Byte::None}};
constexpr LoadRegister kSN4417Late[] = {{0x81, Byte::FirstLow, Byte::None},
                                        {0x80, Byte::SecondLow, Byte::None},
                                        {0x82, Byte::TimingBits8To9, Byte::None},
                                        {0x6C, Byte::GainLow, Byte::None}};
constexpr LoadRegister kSN4417LateWideGain[] = {{0x81, Byte::FirstLow, Byte::None},
                                                {0x80, Byte::SecondLow, Byte::None},
                                                {0x82, Byte::TimingBits8To9, Byte::None},
                                                {0x68, Byte::GainLow, Byte::None},
                                                {0x69, Byte::GainHigh, Byte::None}};
constexpr LoadRegister kOV7670Early[] = {{0x04, Byte::IntegrationBits0To1, Byte::None},
                                         {0x10, Byte::IntegrationBits2To9, Byte::None},
                                         {0x07, Byte::IntegrationBits10To15, Byte::None}};
constexpr LoadRegister kOV7670Late[] = {{0x92, Byte::FirstLow, Byte::None},
                                        {0x93, Byte::FirstHigh, Byte::None},
                                        {0x2B, Byte::SecondLow, Byte::None},
                                        {0x2A, Byte::SecondHigh, Byte::None},
                                        {0x00, Byte::GainLow, Byte::None}};
// GC0305 takes its gain four times; past index 2 its second timing value replaces the
// integration's high byte in the early load.
constexpr LoadRegister kGC0305EarlyShort[] = {
    {0x04, Byte::Integration, Byte::None}, {0x03, Byte::EntryIntegrationHigh, Byte::None},
    {0x0B, Byte::GainLow, Byte::None},     {0x0A, Byte::GainHigh, Byte::None},
    {0x11, Byte::GainLow, Byte::None},     {0x10, Byte::GainHigh, Byte::None},
    {0x0F, Byte::GainLow, Byte::None},     {0x0E, Byte::GainHigh, Byte::None},
    {0x0D, Byte::GainLow, Byte::None},     {0x0C, Byte::GainHigh, Byte::None}};
constexpr LoadRegister kGC0305EarlyLong[] = {
    {0x04, Byte::Integration, Byte::None}, {0x01, Byte::SecondLow, Byte::None},
    {0x0B, Byte::GainLow, Byte::None},     {0x0A, Byte::GainHigh, Byte::None},
    {0x11, Byte::GainLow, Byte::None},     {0x10, Byte::GainHigh, Byte::None},
    {0x0F, Byte::GainLow, Byte::None},     {0x0E, Byte::GainHigh, Byte::None},
    {0x0D, Byte::GainLow, Byte::None},     {0x0C, Byte::GainHigh, Byte::None}};
constexpr LoadRegister kGC0305Late[] = {{0x03, Byte::IntegrationHigh, Byte::None}};

constexpr UCHAR kEarlyTrigger = kEventExposureChanged | kEventIndexChanged | kEventDigitalChanged;
// The late load of the split modules also answers a new table alone (bit 0), so a flicker
// change reaches the timing registers too.
constexpr UCHAR kLateTrigger = kEventExposureChanged | kEventGainChanged | kEventDigitalChanged;
constexpr UCHAR kLateClears = kEventExposureChanged | kEventGainChanged | kEventDigitalChanged;

constexpr Load kNoLoad{nullptr, 0, 0, 0, false, false};
constexpr Load kMicronLoad = MakeLoad(kMicronSet, kPendingLoad, kPendingLoad, false, true);
constexpr Load kR74Load = MakeLoad(kR74Set, kPendingLoad, kPendingLoad, false, true);
constexpr Load kR31Load = MakeLoad(kR31Set, kPendingLoad, kPendingLoad, false, true);
constexpr Load kR57BEarlyLoad =
    MakeLoad(kR57BEarly, kEarlyTrigger, kEventIndexChanged, false, false);
constexpr Load kR57BLateLoad = MakeLoad(kR57BLate, kLateTrigger, kLateClears, false, true);
constexpr Load kSN4417EarlyLoad = MakeLoad(kSN4417Early, kEarlyTrigger, 0, false, false);
constexpr Load kSN4417LateLoad = MakeLoad(kSN4417Late, kLateTrigger, 0, true, true);
constexpr Load kSN4417LateWideLoad = MakeLoad(kSN4417LateWideGain, kLateTrigger, 0, true, true);
constexpr Load kOV7670EarlyLoad =
    MakeLoad(kOV7670Early, kEarlyTrigger, kEventIndexChanged, false, false);
constexpr Load kOV7670LateLoad = MakeLoad(kOV7670Late, kLateTrigger, kLateClears, false, true);
constexpr Load kGC0305EarlyShortLoad = MakeLoad(kGC0305EarlyShort, kPendingLoad, 0, true, false);
constexpr Load kGC0305EarlyLongLoad = MakeLoad(kGC0305EarlyLong, kPendingLoad, 0, true, false);
constexpr Load kGC0305LateLoad = MakeLoad(kGC0305Late, kPendingLoad, kPendingLoad, false, true);

enum class IndexWrite { None, ReadMode, PageThenReadMode };
enum class Readout { None, EveryFrame, OddFrames };
enum class Settle { None, SN4417, GC0305 };

struct StartPair {
    UCHAR b7;
    UCHAR b9;
};

struct FrameStepDescription {
    UCHAR code;
    Load early;       // right after the phase-0 decision
    Load late;        // in phase 1
    Load lateOption;  // in phase 1 with SN4417GainOption set (count 0: as late)
    ULONG noisePhase;
    IndexWrite indexWrite;
    Readout readout;
    StartPair startPair;  // b7 == 0: none
    Settle settle;
};

const FrameStepDescription kFrameSteps[] = {
    {kModuleMicron,
     kNoLoad,
     kMicronLoad,
     kNoLoad,
     2,
     IndexWrite::ReadMode,
     Readout::None,
     {0, 0},
     Settle::None},
    {kModuleR74,
     kNoLoad,
     kR74Load,
     kNoLoad,
     2,
     IndexWrite::None,
     Readout::EveryFrame,
     {0x08, 0xE9},
     Settle::None},
    {kModuleP41K,
     kNoLoad,
     kMicronLoad,
     kNoLoad,
     2,
     IndexWrite::None,
     Readout::None,
     {0, 0},
     Settle::None},
    {kModuleR31,
     kNoLoad,
     kR31Load,
     kNoLoad,
     2,
     IndexWrite::PageThenReadMode,
     Readout::OddFrames,
     {0, 0},
     Settle::None},
    {kModuleR57B,
     kR57BEarlyLoad,
     kR57BLateLoad,
     kNoLoad,
     3,
     IndexWrite::None,
     Readout::None,
     {0, 0},
     Settle::None},
    {kModuleSN4417,
     kSN4417EarlyLoad,
     kSN4417LateLoad,
     kSN4417LateWideLoad,
     3,
     IndexWrite::None,
     Readout::None,
     {0, 0},
     Settle::SN4417},
    {kModuleOV7670,
     kOV7670EarlyLoad,
     kOV7670LateLoad,
     kNoLoad,
     3,
     IndexWrite::None,
     Readout::None,
     {0x0B, 0xEC},
     Settle::None},
    {kModuleGC0305,
     kGC0305EarlyShortLoad,
     kGC0305LateLoad,
     kNoLoad,
     3,
     IndexWrite::None,
     Readout::None,
     {0x0B, 0xEC},
     Settle::GC0305},
};

const FrameStepDescription* DescribeStep(UCHAR code) {
    for (const FrameStepDescription& step : kFrameSteps) {
        if (step.code == code) {
            return &step;
        }
    }
    return nullptr;
}

void DropFrame(CameraFrameContext* frameContext) {
    frameContext->frameFlags |= kFrameFlagsDamaged;
}

// --- Loads ---------------------------------------------------------------------------------

UCHAR ValueByte(CameraContext* context, const SensorModuleState* state, Byte source) {
    const ExposureEntry& entry = state->table.entries[state->index];
    const bool digital = state->digitalInUse != 0;
    const ULONG integration = digital ? state->digital : entry.integration;
    const ULONG gain = digital ? Tuned(context->config.MinimumGain) : state->gain;
    ULONG value = 0;
    switch (source) {
        case Byte::None:
        case Byte::Zero:
            break;
        case Byte::PageSelect:
            value = 0x04;
            break;
        case Byte::Integration:
            value = integration;
            break;
        case Byte::IntegrationHigh:
            value = digital ? 0 : integration >> 8;
            break;
        case Byte::EntryIntegrationHigh:
            value = entry.integration >> 8;
            break;
        case Byte::FirstLow:
            value = entry.first;
            break;
        case Byte::FirstHigh:
            value = entry.first >> 8;
            break;
        case Byte::SecondLow:
            value = entry.second;
            break;
        case Byte::SecondHigh:
            value = entry.second >> 8;
            break;
        case Byte::GainLow:
            value = gain;
            break;
        case Byte::GainHigh:
            value = gain >> 8;
            break;
        case Byte::IntegrationBits0To1:
            value = integration & 0x03;
            break;
        case Byte::IntegrationBits2To9:
            value = integration >> 2;
            break;
        case Byte::IntegrationBits10To15:
            value = (integration >> 10) & 0x3F;
            break;
        case Byte::TimingBits8To9:
            value = ((entry.second >> 8) & 0x03) * 16 + ((entry.first >> 8) & 0x03);
            break;
    }
    return static_cast<UCHAR>(value & 0xFF);
}

// Sends `load` when one of its trigger bits is set; true when the camera took it.
bool SendLoad(CameraContext* context, SensorModuleState* state, const Load& load) {
    if (load.count == 0 || (EventFlags(context) & load.trigger) == 0) {
        return false;
    }
    UCHAR values[kMaxLoadBytes];
    ULONG valueCount = 0;
    UCHAR pairs[2 * (1 + 2 * kMaxLoadBytes + 2)];
    ULONG pairCount = 0;
    auto add = [&](UCHAR reg, UCHAR value) {
        pairs[2 * pairCount] = reg;
        pairs[2 * pairCount + 1] = value;
        ++pairCount;
    };
    for (ULONG k = 0; k < load.count; ++k) {
        values[valueCount++] = ValueByte(context, state, load.registers[k].low);
        if (load.registers[k].high != Byte::None) {
            values[valueCount++] = ValueByte(context, state, load.registers[k].high);
        }
    }
    add(kLoadCount, static_cast<UCHAR>(valueCount));
    for (ULONG k = 0; k < load.count; ++k) {
        add(static_cast<UCHAR>(kLoadRegisters + k), load.registers[k].reg);
    }
    for (ULONG k = 0; k < valueCount; ++k) {
        add(static_cast<UCHAR>(kLoadValues + k), values[k]);
    }
    if (load.bridgeClock) {
        add(kBridgeClock, static_cast<UCHAR>(state->table.entries[state->index].bridge09 & 0xFF));
    }
    add(kBusCommand, static_cast<UCHAR>(context->sensorBusCommand | kLoadAtFrameStart));
    // A failed load keeps its bits: the next round sends the set again.
    if (!NT_SUCCESS(WriteRegisterBlock(context, pairs, pairCount))) {
        return false;
    }
    if (load.clears != 0) {
        ClearEventFlags(context, load.clears);
    }
    if (load.endsDigital) {
        state->digitalInUse = 0;
    }
    return true;
}

// --- Per-module actions --------------------------------------------------------------------

// The frame-rate range of the read-mode register's low byte follows the operating modes' pairs.
void WriteReadMode(CameraContext* context, const SensorModuleState* state, IndexWrite kind) {
    if (kind == IndexWrite::None) {
        return;
    }
    if (kind == IndexWrite::PageThenReadMode) {
        WriteSensor16(context, context->sensorBusCommand, 0x01, 0x0004);
    }
    const ULONG from = Tuned(context->config.FrameRate[5]) + 1U;
    const ULONG below = Tuned(context->config.FrameRate[7]) + 1U;
    const USHORT low = state->index >= from && state->index < below ? 1 : 0;
    WriteSensor16(context, context->sensorBusCommand, kReadMode,
                  static_cast<USHORT>(low | (state->mirrorFlipHigh << 8)));
}

bool ShowsContent(const CameraFrameContext* frameContext) {
    for (ULONG k = 0; k < 9; ++k) {
        if (frameContext->status[kBlueWindows + k] > kContentLevel) {
            return true;
        }
    }
    return false;
}

// Until the sensor shows a picture, the bridge's read-out phase (bits 0-1 of register 0x66) is
// stepped so that it meets the sensor's.
void StepReadout(CameraContext* context, SensorModuleState* state,
                 const CameraFrameContext* frameContext, Readout readout) {
    if (readout == Readout::None || state->contentSeen != 0) {
        return;
    }
    if (readout == Readout::OddFrames && (frameContext->sequence & 1) == 0) {
        return;
    }
    if (ShowsContent(frameContext)) {
        state->contentSeen = 1;
        return;
    }
    UCHAR* shadow = ShadowRegister(context, kReadoutRegister);
    UCHAR next = 0;
    if (readout == Readout::EveryFrame) {
        // 2, 3, 0, 2, ...: phase 1 does not suit this sensor.
        next = state->readoutPhase == 2 ? 3 : state->readoutPhase == 3 ? 0 : 2;
    } else {
        next = static_cast<UCHAR>(((Tuned(*shadow) & 0x03) + 1) & 0x03);
    }
    if (NT_SUCCESS(WriteShadowed(context, kReadoutRegister,
                                 static_cast<UCHAR>((Tuned(*shadow) & ~0x03) | next)))) {
        state->readoutPhase = next;
    }
}

void WriteStartPair(CameraContext* context, SensorModuleState* state, const StartPair& pair) {
    if (pair.b7 == 0 || state->startWritesDone != 0) {
        return;
    }
    const UCHAR pairs[] = {0xB7, pair.b7, 0xB9, pair.b9};
    if (NT_SUCCESS(WriteRegisterBlock(context, pairs, 2))) {
        state->startWritesDone = 1;
    }
}

// GC0305 re-times its frame when the index crosses these entries.
bool CrossesFrameTiming(ULONG flickerMode, ULONG from, ULONG to) {
    const ULONG lower = from < to ? from : to;
    const ULONG upper = from < to ? to : from;
    if (upper != lower + 1) {
        return false;
    }
    return flickerMode == 0 ? lower == 6 : lower == 2 || lower == 3;
}

// Phase 3 of the modules whose bridge clock (register 0x09) follows the exposure entry.
void SettleInPhase3(CameraContext* context, SensorModuleState* state,
                    CameraFrameContext* frameContext, Settle settle) {
    const ULONG clock = state->table.entries[state->index].bridge09;
    const bool clockChanged = state->bridgeClock != 0 && clock != state->bridgeClock;
    state->bridgeClock = clock;
    if (settle == Settle::SN4417) {
        if (state->loadedEarly != 0) {
            ClearEventFlags(context, kEventIndexChanged);
        }
        if (state->loadedLate != 0) {
            ClearEventFlags(context, kLateClears);
        }
        state->loadedEarly = 0;
        state->loadedLate = 0;
        ClearEventFlags(context, kEventBridgeClockChanged);
        if (clockChanged) {
            SetEventFlags(context, kEventBridgeClockChanged);
            DropFrame(frameContext);
        }
        return;
    }
    if (state->dropNextPhase3 != 0) {
        state->dropNextPhase3 = 0;
        DropFrame(frameContext);
    }
    if (clockChanged) {
        DropFrame(frameContext);
        state->dropNextPhase0 = 1;
    }
}

void RunPhase(CameraContext* context, SensorModuleState* state, CameraFrameContext* frameContext,
              const FrameStepDescription& step, ULONG phase, ULONG brightness) {
    if (phase == 0) {
        if (state->dropNextPhase0 != 0) {
            state->dropNextPhase0 = 0;
            DropFrame(frameContext);
        }
        const ExposureDecision decision = DecideExposure(context, state, brightness);
        if (decision.indexChanged) {
            WriteReadMode(context, state, step.indexWrite);
            if (step.settle == Settle::GC0305 &&
                CrossesFrameTiming(state->flickerMode, decision.previousIndex, state->index)) {
                state->dropNextPhase3 = 1;
            }
        }
        Load early = step.early;
        if (step.settle == Settle::GC0305 && state->index > 2) {
            early = kGC0305EarlyLongLoad;
        }
        if (SendLoad(context, state, early) && step.settle == Settle::SN4417) {
            state->loadedEarly = 1;
            state->dropNextPhase0 = 1;
        }
    } else if (phase == 1) {
        const bool wideGain =
            step.lateOption.count != 0 && Tuned(context->config.SN4417GainOption) != 0;
        if (SendLoad(context, state, wideGain ? step.lateOption : step.late) &&
            step.settle == Settle::SN4417) {
            state->loadedLate = 1;
        }
    } else if (phase == 3 && step.settle != Settle::None) {
        SettleInPhase3(context, state, frameContext, step.settle);
    }
    if (phase == step.noisePhase) {
        WriteNoiseSetting(context, state);
    }
}

// How many frame phases have passed since the last frame the step saw, this one included. Frames
// that found no read never reach the step; a client that keeps one read outstanding sees only
// every other frame, and the phases those frames skip (the exposure load among them) are caught
// up with the next frame instead of never coming.
ULONG PhasesPassed(SensorModuleState* state, ULONG sequence) {
    ULONG passed = 1;
    if (state->sequenceSeen != 0) {
        const ULONG gap = sequence - state->lastSequence;
        passed = gap == 0 ? 1 : gap < 4 ? gap : 4;
    }
    state->lastSequence = sequence;
    state->sequenceSeen = 1;
    return passed;
}

NTSTATUS StepWithState(CameraContext* context, SensorModuleState* state,
                       CameraFrameContext* frameContext, const FrameStepDescription& step) {
    const ULONG sequence = frameContext->sequence;
    const ULONG phase = sequence % 4;
    if (state->skip > 0) {
        DropFrame(frameContext);
        --state->skip;
    }
    const ULONG brightness = FrameBrightness(context, frameContext->status);
    state->brightness[phase] = brightness;
    WriteStartPair(context, state, step.startPair);
    StepReadout(context, state, frameContext, step.readout);
    if (step.settle == Settle::SN4417 && (EventFlags(context) & kEventBridgeClockChanged) != 0 &&
        phase != 2) {
        DropFrame(frameContext);
    }
    // The frames that never reached the step are taken to be as bright as this one: a ring entry
    // left from long ago would pull the smoothed brightness away from the scene for good.
    for (ULONG back = PhasesPassed(state, sequence); back-- > 0;) {
        state->brightness[(sequence - back) % 4] = brightness;
        RunPhase(context, state, frameContext, step, (sequence - back) % 4, brightness);
    }
    return STATUS_SUCCESS;
}

}  // namespace

bool ModuleHasFrameStep(UCHAR moduleCode) {
    return DescribeStep(moduleCode) != nullptr;
}

NTSTATUS SensorFrameStep(CameraContext* context, CameraFrameContext* frameContext) {
    const FrameStepDescription* step = DescribeStep(context->moduleCode);
    if (step == nullptr || frameContext == nullptr || frameContext->status[0] != kStatusMarker) {
        return STATUS_SUCCESS;  // a frame without its status packet changes nothing
    }
    LockModuleState(context);
    SensorModuleState* state = context->moduleState;
    NTSTATUS status = STATUS_SUCCESS;
    if (state != nullptr && state->table.count != 0) {
        status = StepWithState(context, state, frameContext, *step);
    }
    UnlockModuleState(context);
    return status;
}
