// The order of the steps matters: the sensor module sees every frame, damaged or not, before the
// frame is judged; a press is counted only with a frame that is accepted; the white-balance
// statistics see the picture at its output size, after any downscale and before any upscale.
#include "driver/pipeline/process_raw_frame.h"

#include "driver/camera/camera_frame_context.h"
#include "driver/camera/loop_report.h"
#include "driver/camera/notification_value.h"
#include "driver/framework/register_access.h"
#include "driver/pipeline/convert_frame.h"
#include "driver/pipeline/white_balance.h"

namespace {

constexpr ULONG kSensorStepOff = 2;  // control switch values from here on stop the sensor step
constexpr UCHAR kRegRedGain = 0x87;
constexpr UCHAR kRegGreenGain = 0x88;
constexpr UCHAR kRegBlueGain = 0x89;

bool InPhase(ULONG mask, ULONG phase) {
    return ((mask >> phase) & 1) != 0;
}

// A failed write is not retried: the loop sets new gains when it needs them.
void WritePendingGains(CameraContext* context, ULONG phase) {
    if (GainsPending(context) == 0 || !InPhase(GainWriteMask(context), phase)) {
        return;
    }
    if (GainsHeld(context) == 0) {
        const UCHAR pairs[] = {kRegRedGain,   PendingGain(context, 0),
                               kRegGreenGain, PendingGain(context, 1),
                               kRegBlueGain,  PendingGain(context, 2)};
        if (NT_SUCCESS(WriteRegisterBlock(context, pairs, 3))) {
            NoteWhiteBalanceGainsWritten(context, pairs[1], pairs[3], pairs[5]);
        }
    }
    ClearGainsPending(context);
}

NTSTATUS Drop(ULONG* bytesReturned) {
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;
    }
    return STATUS_CANCELLED;
}

void WhiteBalancePicture(CameraContext* context, CameraFrameContext* frameContext, UCHAR* picture,
                         ULONG phase) {
    const PictureSize size = DecodedPictureSize(context);
    if (PixelGainsBeforeStatistics(context)) {
        ApplyPixelGains(context, picture, size.width, size.height);
    }
    ULONG passResult = 0;
    if (WhiteBalanceStatisticsAllowed(context) && InPhase(StatisticsMask(context), phase)) {
        passResult = RunWhiteBalancePass(context, frameContext, picture, size.width, size.height);
    }
    if (PixelGainsAfterStatistics(context)) {
        ApplyPixelGains(context, picture, size.width, size.height);
    }
    if (DriverWhiteBalanceActive(context)) {
        RunWhiteBalanceGainStep(context, passResult, frameContext->sequence);
    }
}

}  // namespace

NTSTATUS ProcessRawFrame(DEVICE_OBJECT* /*busDevice*/, CameraContext* context,
                         CameraFrameContext* frameContext, PVOID frameBuffer,
                         ULONG frameBufferLength, PVOID rawBuffer, ULONG rawBufferSize,
                         ULONG /*packetCount*/, ULONG* bytesReturned, ULONG rawBytes,
                         ULONG /*streamNumber*/) {
    if (frameContext == nullptr) {
        return Drop(bytesReturned);
    }
    // The bulk paths call without buffers, the cancel path among them at DISPATCH_LEVEL: nothing
    // here is for them.
    if (frameBuffer == nullptr || rawBuffer == nullptr || bytesReturned == nullptr) {
        return STATUS_SUCCESS;
    }
    const ULONG phase = frameContext->sequence % 4;
    WritePendingGains(context, phase);
    if (ControlSwitch(context) < kSensorStepOff) {
        CallSensorFrameStep(context->sensorModule, context, frameContext);
    }
    PublishLoopReport(context, frameContext->sequence);
    if ((frameContext->frameFlags & kFrameFlagsDamaged) != 0 ||
        (EventFlags(context) & kEventHoldFrames) != 0) {
        return Drop(bytesReturned);
    }
    CountButtonPress(context);

    auto* picture = static_cast<UCHAR*>(frameBuffer);
    ULONG produced = *bytesReturned;
    // The quality of the latest status packet may already be a later frame's.
    const RawFrame frame{static_cast<const UCHAR*>(rawBuffer), rawBufferSize, rawBytes,
                         QualityOfFrame(frameContext, FrameQuality(context))};
    const NTSTATUS status = ConvertRawFrame(context, picture, frameBufferLength, frame, &produced);
    if (context->outputKind != kOutputRgb24) {
        if (!NT_SUCCESS(status)) {
            return Drop(bytesReturned);
        }
        *bytesReturned = produced;
        return STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(status)) {
        if (DriverWhiteBalanceActive(context)) {
            WhiteBalanceAfterLostFrame(context, frameContext->sequence);
        }
        return Drop(bytesReturned);
    }
    WhiteBalancePicture(context, frameContext, picture, phase);
    if (!FinishDecodedPicture(context, picture, frameBufferLength)) {
        return Drop(bytesReturned);
    }
    *bytesReturned = frameBufferLength;
    return STATUS_SUCCESS;
}
