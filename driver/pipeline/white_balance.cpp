#include "driver/pipeline/white_balance.h"

#include "driver/camera/camera_context.h"

void InitializeWhiteBalance(CameraContext* context, bool blockLoaded) {
    SetGainWriteMask(context, kGainWriteMaskStart);
    SetStatisticsMask(context, kStatisticsMaskStart);
    const ULONG base =
        blockLoaded && context->config.nBaseGain != 0 ? context->config.nBaseGain : 32;
    context->whiteBalanceMode = 1;
    for (ULONG& target : context->whiteBalanceTarget) {
        target = base;
    }
}

void StartWhiteBalanceRun(CameraContext* /*context*/) {}

bool WhiteBalanceStatisticsAllowed(CameraContext* /*context*/) {
    return false;
}

bool DriverWhiteBalanceActive(CameraContext* /*context*/) {
    return false;
}

bool PixelGainsBeforeStatistics(CameraContext* /*context*/) {
    return false;
}

bool PixelGainsAfterStatistics(CameraContext* /*context*/) {
    return false;
}

void WhiteBalanceAfterLostFrame(CameraContext* /*context*/) {}

void ApplyPixelGains(CameraContext* /*context*/, UCHAR* /*picture*/, ULONG /*width*/,
                     ULONG /*height*/) {}

ULONG RunWhiteBalancePass(CameraContext* /*context*/, CameraFrameContext* /*frameContext*/,
                          UCHAR* /*picture*/, ULONG /*width*/, ULONG /*height*/) {
    return 0;
}

void RunWhiteBalanceGainStep(CameraContext* /*context*/, ULONG /*passResult*/) {}
