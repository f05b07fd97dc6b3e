// The per-stream watchdog: a periodic DPC that carries out stop and reset requests once every
// transfer of the stream has come back from the bus, and asks for a pipe reset after a failure.
#include "driver/framework/stream_channel.h"

namespace {

constexpr LONG kVideoPeriodMs = 250;
constexpr LONG kStillPeriodMs = 290;

// Takes the read in progress away from the packet walk.
ReadRequest* TakeCurrentRead(FrameworkDevice* device, StreamChannel* channel) {
    KeAcquireSpinLockAtDpcLevel(&device->packetLock);
    ReadRequest* read = channel->currentRead;
    channel->currentRead = nullptr;
    KeReleaseSpinLockFromDpcLevel(&device->packetLock);
    return read;
}

void WatchdogDpc(KDPC* /*dpc*/, PVOID context, PVOID /*argument1*/, PVOID /*argument2*/) {
    auto* channel = static_cast<StreamChannel*>(context);
    FrameworkDevice* device = channel->device;
    const ULONG flags = SharedLoad(channel->requestFlags);
    const bool stop = (flags & kRequestStop) != 0;
    const bool reset = (flags & kRequestReset) != 0;
    const bool removed = DeviceRemoved(device);
    const bool failed = SharedLoad(channel->transferError) != 0;
    if (!(failed || stop || reset || removed) || SharedLoad(channel->streaming) == 0 ||
        !TransfersDrained(channel)) {
        return;
    }
    if (failed && !stop && !removed) {
        ScheduleReset(device, channel);
    }
    const bool pipeStopped = SharedLoad(channel->pipeStopped) != 0;
    if ((stop && !pipeStopped) || removed) {
        CancelQueuedReads(channel);
    }
    if (stop || removed) {
        if (ReadRequest* read = TakeCurrentRead(device, channel)) {
            if (pipeStopped) {
                // The pipe only pauses: the read takes the first frame after the restart.
                ExInterlockedInsertHeadList(&channel->readQueue, &read->link,
                                            &channel->readQueueLock);
            } else {
                CompleteRead(channel, read, STATUS_CANCELLED, 0);
            }
        }
    }
    if (reset) {
        SharedStore(channel->transferError, ULONG{0});
        SharedAnd(channel->requestFlags, ~kRequestReset);
        KeSetEvent(&channel->resetDone, 0, FALSE);
    }
    if (stop) {
        SharedAnd(channel->requestFlags, ~kRequestStop);
        KeSetEvent(&channel->stopDone, 0, FALSE);
    }
}

}  // namespace

void InitializeWatchdog(StreamChannel* channel) {
    KeInitializeTimerEx(&channel->watchdogTimer, NotificationTimer);
    KeInitializeDpc(&channel->watchdogDpc, WatchdogDpc, channel);
}

void ArmWatchdog(StreamChannel* channel) {
    const LONG period = channel->streamNumber == 0 ? kVideoPeriodMs : kStillPeriodMs;
    SharedOr(channel->requestFlags, kWatchdogArmed);
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(period) * 10000;
    KeSetTimerEx(&channel->watchdogTimer, due, period, &channel->watchdogDpc);
}

void DisarmWatchdog(StreamChannel* channel) {
    SharedAnd(channel->requestFlags, ~kWatchdogArmed);
    KeCancelTimer(&channel->watchdogTimer);
    // A watchdog DPC already queued or running still reads the channel.
    KeRemoveQueueDpc(&channel->watchdogDpc);
    KeFlushQueuedDpcs();
}
