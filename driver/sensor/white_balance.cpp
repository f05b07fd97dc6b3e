/*
 * Sets white balance to mode 1 with every target at the loaded base gain, or at 32 when no nonzero
 * gain is loaded.
 */
#include "driver/sensor/white_balance.h"

#include "driver/camera/camera_context.h"

void InitializeWhiteBalance(CameraContext* context, bool blockLoaded) {
    const ULONG base =
        blockLoaded && context->config.nBaseGain != 0 ? context->config.nBaseGain : 32;
    context->whiteBalanceMode = 1;
    for (ULONG& target : context->whiteBalanceTarget) {
        target = base;
    }
}
