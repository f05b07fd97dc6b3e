// Recovery after a failed transfer: one pipe reset per stream at a time, carried out by a worker
// thread once every transfer of the stream is back, after which the stream runs again from a fresh
// bus frame number.
#include "driver/framework/stream_channel.h"

namespace {

constexpr LONGLONG kResetDrainTimeout = 80000000;  // 8 s in 100-ns units

struct ResetWorkItem {
    WORK_QUEUE_ITEM item;
    StreamChannel* channel;
    ULONG streamNumber;
};

void RecoverPipes(FrameworkDevice* device, StreamChannel* channel) {
    AcquireLock(&device->callLock);
    // A stream stopped or released since the failure has nothing left to recover.
    if (SharedLoad(channel->started) == 0 || SharedLoad(channel->streaming) == 0) {
        ReleaseLock(&device->callLock);
        return;
    }
    // Transfers still at the bus are ended by the abort; whether it succeeds or not, the pipes are
    // reset only once the watchdog has seen every transfer back.
    AbortPipes(device, channel);
    KeClearEvent(&channel->resetDone);
    SharedOr(channel->requestFlags, kRequestReset);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -kResetDrainTimeout;
    if (KeWaitForSingleObject(&channel->resetDone, Executive, KernelMode, FALSE, &timeout) ==
        STATUS_TIMEOUT) {
        SharedAnd(channel->requestFlags, ~kRequestReset);
        ReleaseLock(&device->callLock);
        return;
    }
    ResetPipes(device, channel);
    if (SharedLoad(channel->streaming) != 0) {
        const ULONG n = channel->streamNumber;
        if (NT_SUCCESS(CallCapture(device, device->callbacks.StopCapture, n)) &&
            NT_SUCCESS(CallCapture(device, device->callbacks.StartCapture, n))) {
            channel->syncPipe = device->syncPipe;
            SharedStore(channel->mode, kModeIsochronous);
            channel->dataPipe = device->videoPipe;
            if (NT_SUCCESS(StartIsoStream(device, channel, TRUE))) {
                std::atomic_ref<ULONG>(device->pipeRecoveries)
                    .fetch_add(1, std::memory_order_acq_rel);
            }
        }
    }
    ReleaseLock(&device->callLock);
}

void ResetWorker(PVOID parameter) {
    auto* work = static_cast<ResetWorkItem*>(parameter);
    StreamChannel* channel = work->channel;
    FrameworkDevice* device = channel->device;
    const ULONG n = work->streamNumber;
    if (!DeviceRemoved(device) && channel->virtualStill == 0) {
        RecoverPipes(device, channel);
    }
    SharedStore(channel->resetWorkItem, static_cast<WORK_QUEUE_ITEM*>(nullptr));
    ExFreePool(work);
    // Last: a closing stream waits for this before its channel goes away.
    InterlockedDecrement(&device->resetPending[n]);
}

}  // namespace

BOOLEAN ScheduleReset(FrameworkDevice* device, StreamChannel* channel) {
    const ULONG n = channel->streamNumber;
    if (InterlockedIncrement(&device->resetPending[n]) > 0) {
        InterlockedDecrement(&device->resetPending[n]);
        return FALSE;
    }
    auto* work = static_cast<ResetWorkItem*>(ExAllocatePool(NonPagedPool, sizeof(ResetWorkItem)));
    if (work == nullptr) {
        InterlockedDecrement(&device->resetPending[n]);
        return TRUE;
    }
    work->channel = channel;
    work->streamNumber = n;
    ExInitializeWorkItem(&work->item, ResetWorker, work);
    SharedStore(channel->resetWorkItem, &work->item);
    ExQueueWorkItem(&work->item, CriticalWorkQueue);
    return TRUE;
}

void WaitForPendingReset(FrameworkDevice* device, ULONG streamNumber) {
    LARGE_INTEGER step;
    step.QuadPart = -20000;  // 2 ms
    while (SharedLoad(device->resetPending[streamNumber]) != -1) {
        KeDelayExecutionThread(KernelMode, FALSE, &step);
    }
}
