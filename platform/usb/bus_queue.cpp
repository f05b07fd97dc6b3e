// The IRPs the bus holds: arming and taking back their cancel routines, completing them at
// DISPATCH_LEVEL, and the bus thread that works through control requests and hands out
// isochronous packets frame by frame.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/kernel/clock.h"
#include "platform/usb/bus_core.h"

namespace usb::detail {
namespace {

// The longest the thread sleeps before looking at the clock again, so that a changed time scale
// takes effect.
constexpr auto kLongestNap = std::chrono::milliseconds(5);

}  // namespace

void BusCore::CancelRoutine(DEVICE_OBJECT* /*deviceObject*/, IRP* irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    static_cast<BusCore*>(irp->Tail.Overlay.DriverContext[0])->CancelPending(irp);
}

void BusCore::CancelPending(IRP* irp) {
    URB* urb = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto entry = std::find_if(pending_.begin(), pending_.end(),
                                  [irp](const Pending& held) { return held.irp == irp; });
        if (entry == pending_.end()) {
            return;
        }
        urb = entry->urb;
        Untrack(entry);
    }
    Complete({irp, urb, STATUS_CANCELLED, USBD_STATUS_CANCELED});
}

bool BusCore::Track(const Pending& entry) {
    entry.irp->Tail.Overlay.DriverContext[0] = this;
    pending_.push_back(entry);
    return Arm(std::prev(pending_.end()));
}

bool BusCore::Arm(PendingList::iterator entry) {
    IoSetCancelRoutine(entry->irp, &CancelRoutine);
    // IoCancelIrp may have run before the routine was in place; then nobody else will end it.
    if (std::atomic_ref<BOOLEAN>(entry->irp->Cancel).load() != 0 &&
        IoSetCancelRoutine(entry->irp, nullptr) != nullptr) {
        Untrack(entry);
        return false;
    }
    return true;
}

bool BusCore::Claim(PendingList::iterator entry) {
    if (IoSetCancelRoutine(entry->irp, nullptr) == nullptr) {
        entry->cancelling = true;
        return false;
    }
    return true;
}

void BusCore::Untrack(PendingList::iterator entry) {
    if (entry->state == Pending::State::Isochronous) {
        entry->schedule.pipe->scheduled -= 1;
    }
    pending_.erase(entry);
    idle_.notify_all();
    wake_.notify_all();
}

void BusCore::EndPending(const Port& port, const std::function<bool(const Pending&)>& selected,
                         NTSTATUS status, USBD_STATUS usbdStatus, std::vector<Finished>& finished) {
    for (auto entry = pending_.begin(); entry != pending_.end();) {
        auto next = std::next(entry);
        if (entry->port == &port && !entry->cancelling && selected(*entry) && Claim(entry)) {
            finished.push_back({entry->irp, entry->urb, status, usbdStatus});
            Untrack(entry);
        }
        entry = next;
    }
}

void BusCore::Complete(const Finished& finished) {
    if (finished.urb != nullptr) {
        finished.urb->UrbHeader.Status = finished.usbdStatus;
    }
    finished.irp->IoStatus.Status = finished.status;
    finished.irp->IoStatus.Information = 0;
    // A host controller completes its requests from its DPC.
    KIRQL oldIrql = KeGetCurrentIrql();
    const bool raise = oldIrql < DISPATCH_LEVEL;
    if (raise) {
        KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    }
    IoCompleteRequest(finished.irp, IO_NO_INCREMENT);
    if (raise) {
        KeLowerIrql(oldIrql);
    }
}

ULONG64 BusCore::CurrentFrameLocked() const {
    if (pacing_ == IsoPacing::AsFastAsConsumed) {
        return fastFrame_;
    }
    return KeQueryInterruptTime() / kTimeUnitsPerFrame + frameOffset_;
}

bool BusCore::HasDueWork() const {
    return std::any_of(pending_.begin(), pending_.end(), [this](const Pending& entry) {
        switch (entry.state) {
            case Pending::State::Ready:
            case Pending::State::Queued:
                return true;
            case Pending::State::Isochronous:
                return entry.cancelling || pacing_ == IsoPacing::AsFastAsConsumed;
            case Pending::State::Unanswered:
                return entry.cancelling;
        }
        return false;
    });
}

void BusCore::WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_ && !HasDueWork(); });
}

void BusCore::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        std::vector<Finished> finished;
        if (!TakeWork(lock, finished)) {
            WaitForWork(lock);
            continue;
        }
        lock.unlock();
        for (const Finished& irp : finished) {
            Complete(irp);
        }
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
}

bool BusCore::TakeWork(std::unique_lock<std::mutex>& lock, std::vector<Finished>& finished) {
    for (auto entry = pending_.begin(); entry != pending_.end(); ++entry) {
        if (entry->cancelling) {
            continue;
        }
        if (entry->state == Pending::State::Ready) {
            if (!Claim(entry)) {
                continue;
            }
            busy_ = true;
            finished.push_back({entry->irp, entry->urb, entry->status, entry->usbdStatus});
            Untrack(entry);
            return true;
        }
        if (entry->state == Pending::State::Queued) {
            if (!Claim(entry)) {
                continue;
            }
            busy_ = true;
            const UrbOutcome outcome = ProcessControlUrb(*entry->port, *entry->urb, finished);
            if (!outcome.answered) {
                entry->state = Pending::State::Unanswered;
                // A refused arm has already dropped the entry: keep what completing it needs.
                IRP* const irp = entry->irp;
                URB* const urb = entry->urb;
                if (!Arm(entry)) {
                    finished.push_back({irp, urb, STATUS_CANCELLED, USBD_STATUS_CANCELED});
                }
                return true;
            }
            finished.push_back(
                {entry->irp, entry->urb, NtStatusFromUsbd(outcome.usbdStatus), outcome.usbdStatus});
            Untrack(entry);
            return true;
        }
    }
    return TakeIsochronous(lock, finished);
}

BusCore::PendingList::iterator BusCore::EarliestIsochronous() {
    auto earliest = pending_.end();
    for (auto entry = pending_.begin(); entry != pending_.end(); ++entry) {
        if (entry->state == Pending::State::Isochronous && !entry->cancelling &&
            (earliest == pending_.end() ||
             entry->schedule.endFrame < earliest->schedule.endFrame)) {
            earliest = entry;
        }
    }
    return earliest;
}

bool BusCore::TakeIsochronous(std::unique_lock<std::mutex>& lock, std::vector<Finished>& finished) {
    const auto earliest = EarliestIsochronous();
    if (earliest == pending_.end()) {
        return false;
    }
    const ULONG64 lastFrame = earliest->schedule.endFrame - 1;
    if (pacing_ == IsoPacing::AsFastAsConsumed) {
        if (LoneWaitLeft(*earliest) != 0) {
            return false;
        }
        // The frames of the transfer pass now: the counter catches up with them (and stays
        // there while the device and the host take their time).
        if (fastFrame_ < lastFrame) {
            fastFrame_ = lastFrame;
        }
    } else if (CurrentFrameLocked() <= lastFrame) {
        return false;
    }
    if (!Claim(earliest)) {
        return true;
    }

    busy_ = true;
    IRP* irp = earliest->irp;
    URB* urb = earliest->urb;
    Port* port = earliest->port;
    const PipeState& pipe = *earliest->schedule.pipe;
    const UCHAR endpoint = pipe.endpointAddress;
    const ULONG packetSize = EffectivePacketSize(pipe.maximumPacketSize);
    const ULONG64 startFrame = earliest->schedule.startFrame;
    std::shared_ptr<Device> device = port->sharedDevice();
    Untrack(earliest);
    port->inFlight += 1;

    const bool fast = pacing_ == IsoPacing::AsFastAsConsumed;
    // The device may take its time over a packet; requests to the bus go on meanwhile.
    lock.unlock();
    if (fast) {
        // Frames pass only as they are taken: without this, a device still making its data would
        // have the bus spin through empty transfers meanwhile.
        device->AwaitIsochronousData(endpoint, startFrame,
                                     urb->UrbIsochronousTransfer.NumberOfPackets);
    }
    USBD_STATUS status =
        ReceiveIsoTransfer(*device, endpoint, packetSize, urb->UrbIsochronousTransfer, startFrame);
    lock.lock();

    port->inFlight -= 1;
    idle_.notify_all();
    if (!port->connected) {
        status = USBD_STATUS_DEVICE_GONE;
    }
    finished.push_back({irp, urb, NtStatusFromUsbd(status), status});
    return true;
}

ULONG64 BusCore::LoneWaitLeft(const Pending& entry) const {
    const bool followed =
        std::any_of(pending_.begin(), pending_.end(), [&entry](const Pending& other) {
            return other.state == Pending::State::Isochronous && !other.cancelling &&
                   other.schedule.pipe == entry.schedule.pipe &&
                   other.schedule.startFrame > entry.schedule.startFrame;
        });
    const ULONG64 waited = KeQueryInterruptTime() - entry.heldSince;
    return followed || waited >= kLoneTransferWait ? 0 : kLoneTransferWait - waited;
}

void BusCore::WaitForWork(std::unique_lock<std::mutex>& lock) {
    const auto earliest = EarliestIsochronous();
    if (earliest == pending_.end()) {
        wake_.wait(lock);
        return;
    }
    ULONG64 left = 0;
    if (pacing_ == IsoPacing::AsFastAsConsumed) {
        // A lone transfer waits until its time is up or another one of its pipe comes.
        left = LoneWaitLeft(*earliest);
    } else {
        // Until the transfer's last frame has passed on the (possibly sped-up) kernel clock.
        const ULONG64 due = (earliest->schedule.endFrame - frameOffset_) * kTimeUnitsPerFrame;
        const ULONG64 now = KeQueryInterruptTime();
        left = due > now ? due - now : 0;
    }
    if (left == 0) {
        return;
    }
    const auto scaled = std::chrono::nanoseconds(left * 100 / kernel::clock::TimeScale());
    wake_.wait_for(lock, std::min<std::chrono::nanoseconds>(scaled, kLongestNap));
}

}  // namespace usb::detail
