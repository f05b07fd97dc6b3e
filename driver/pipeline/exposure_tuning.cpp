// The exposure loop's tuning commands. Each stores one parameter that the processing thread reads
// at its next frame; stores and loads on both sides are atomic, and nothing here waits for a
// frame.
#include "driver/camera/camera_context.h"
#include "driver/pipeline/auto_exposure.h"
#include "driver/sensor/tuning.h"

namespace {

enum ExposureCommand : ULONG {
    kControlSwitch = 16,
    kManualIndex = 17,
    kManualGain = 18,
    kMinimumGain = 20,
    kNormalMaximumGain0 = 21,
    kLowLightMaximumGain = 22,
    kHighBound = 24,
    kTargetHigh = 25,
    kTargetLow = 26,
    kBacklightFlag = 27,
    kBacklightCap = 28,
    kNoiseFlag = 29,
    kResolutionFlag = 30,
    kSmoothing = 31,
    kTargetWindow = 32,
    kDigitalIntegration = 33,
    kNormalMaximumGain1 = 34,
    kNormalMaximumGain2 = 35,
    kHighBoundLimited = 38,
};

constexpr UCHAR kTargetWindowWidth = 8;

UCHAR FirstByte(ULONG argument) {
    return static_cast<UCHAR>(argument & 0xFF);
}

// The running module keeps its own copy of the current flicker mode's maximum: a new value for
// that mode takes effect at once, not only at the next flicker change.
void SetNormalMaximumGain(CameraContext* context, ULONG mode, ULONG value) {
    LockModuleState(context);
    SetTuned(context->config.NormalMaximumGain[mode], value);
    if (SensorModuleState* state = context->moduleState;
        state != nullptr && state->flickerMode == mode) {
        state->normalMaximumGain = value;
    }
    UnlockModuleState(context);
}

}  // namespace

NTSTATUS TuneExposure(DEVICE_OBJECT* /*busDevice*/, CameraContext* context,
                      const TuningRequest& request) {
    SensorConfiguration& config = context->config;
    const ULONG value = request.argument;
    switch (request.command) {
        case kControlSwitch:
            SetControlSwitch(context, value);
            break;
        case kManualIndex:
            SetTuned(context->exposure.manualIndex, value);
            break;
        case kManualGain:
            SetTuned(context->exposure.manualGain, value);
            break;
        case kMinimumGain:
            SetTuned(config.MinimumGain, FirstByte(value));
            break;
        case kNormalMaximumGain0:
            SetNormalMaximumGain(context, 0, value);
            break;
        case kLowLightMaximumGain:
            SetTuned(config.LowLightMaximumGain, FirstByte(value));
            break;
        case kHighBound:
            SetTuned(config.SHighBound, FirstByte(value));
            break;
        case kTargetHigh:
            SetTuned(config.HopeAverage[0], FirstByte(value));
            break;
        case kTargetLow:
            SetTuned(config.HopeAverage[1], FirstByte(value));
            break;
        case kBacklightFlag:
            SetTuned(config.BLFlag, FirstByte(value));
            break;
        case kBacklightCap:
            SetTuned(config.BLValue[0], FirstByte(value));
            break;
        case kNoiseFlag:
            SetTuned(config.NoiseFlag, FirstByte(value));
            break;
        case kResolutionFlag:
            SetTuned(config.ResFlag, FirstByte(value));
            break;
        case kSmoothing:
            SetTuned(config.DataSumPar[0], FirstByte(value));
            break;
        case kTargetWindow: {
            // A window of 8 below the upper bound; a lower bound under 0 would wrap above it.
            const UCHAR high = FirstByte(value);
            SetTuned(config.HopeAverage[0], high);
            SetTuned(config.HopeAverage[1],
                     high >= kTargetWindowWidth ? high - kTargetWindowWidth : 0);
            break;
        }
        case kDigitalIntegration:
            SetTuned(config.ODAEGFlag[0], FirstByte(value));
            break;
        case kNormalMaximumGain1:
            SetNormalMaximumGain(context, 1, value);
            break;
        case kNormalMaximumGain2:
            SetNormalMaximumGain(context, 2, value);
            break;
        case kHighBoundLimited:
            SetTuned(config.SHighBound, value < 255 ? value : 255);
            break;
        default:
            return STATUS_NOT_SUPPORTED;
    }
    return STATUS_SUCCESS;
}
