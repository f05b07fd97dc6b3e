#include "driver/camera/loop_report.h"

#include "driver/camera/camera_context.h"
#include "driver/pipeline/auto_exposure.h"
#include "driver/pipeline/white_balance.h"

void PublishLoopReport(CameraContext* context, ULONG sequence) {
    LoopReport report{};
    report.sequence = sequence;
    // The module state comes and goes with capture start and stop, which never run beside a
    // frame; tuning changes its values under the module state's lock.
    if (context->moduleState != nullptr) {
        LockModuleState(context);
        if (const SensorModuleState* state = context->moduleState; state != nullptr) {
            report.exposureIndex = state->index;
            report.gain = state->gain;
            report.brightness = state->brightness[sequence % 4];
        }
        UnlockModuleState(context);
    }
    report.whiteBalanceMode = WhiteBalanceMode(context);
    AppliedWhiteBalanceGains(context, report.gains);
    const auto* values = reinterpret_cast<const ULONG*>(&report);
    for (ULONG i = 0; i < kLoopReportValues; ++i) {
        SharedField(context->loopReport[i]).store(values[i], std::memory_order_relaxed);
    }
}

LoopReport ReadLoopReport(CameraContext* context) {
    LoopReport report{};
    auto* values = reinterpret_cast<ULONG*>(&report);
    for (ULONG i = 0; i < kLoopReportValues; ++i) {
        values[i] = SharedField(context->loopReport[i]).load(std::memory_order_relaxed);
    }
    return report;
}
