// The bus driver behind usb::Bus: its ports, the IRPs it holds, and the thread that completes
// them. Everything below `mutex_` is guarded by it; IRPs are always completed without it held,
// because completion routines send new requests to the bus.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/usb/bus.h"
#include "platform/usb/control_requests.h"
#include "platform/usb/iso_transfer.h"
#include "platform/usb/port.h"

namespace usb::detail {

constexpr ULONG kPdoSignature = 0x50425355;  // "USBP"

// Device extension of each physical device object (a plain record).
struct PdoExtension {
    ULONG signature;  // kPdoSignature
    BusCore* bus;
    Port* port;
};
static_assert(std::is_trivial_v<PdoExtension>);

class BusCore {
  public:
    BusCore();
    ~BusCore();

    DRIVER_OBJECT* driver() const { return driver_; }
    DEVICE_OBJECT* Attach(std::shared_ptr<Device> device, ULONG port);
    ULONG PortNumber(DEVICE_OBJECT* pdo) const;
    void Detach(DEVICE_OBJECT* pdo);
    void Remove(DEVICE_OBJECT* pdo);
    void SetPortEnabled(DEVICE_OBJECT* pdo, bool enabled);
    bool IsPortEnabled(DEVICE_OBJECT* pdo) const;
    DEVICE_POWER_STATE LastDevicePowerState(DEVICE_OBJECT* pdo) const;
    void SetControlCompletion(ControlCompletion mode);
    void SetIsoPacing(IsoPacing pacing);
    ULONG CurrentFrame() const;
    void WaitIdle();
    ULONG PendingIrps(DEVICE_OBJECT* pdo) const;
    ULONG BadStartFrames() const;

  private:
    // An IRP the bus holds, with its cancel routine armed.
    struct Pending {
        enum class State {
            Ready,        // finished; the bus thread completes it
            Queued,       // control-type URB waiting for the bus thread
            Unanswered,   // the device did not answer; waits for IoCancelIrp or removal
            Isochronous,  // waits for its frames
        };
        IRP* irp;
        Port* port;
        URB* urb;
        State state;
        NTSTATUS status;         // Ready
        USBD_STATUS usbdStatus;  // Ready
        IsoSchedule schedule;    // Isochronous
        ULONG64 heldSince;       // kernel time it was handed to the bus
        bool cancelling;         // the cancel routine owns it and is about to take it off
    };
    using PendingList = std::list<Pending>;

    // An IRP to complete once the lock is released.
    struct Finished {
        IRP* irp;
        URB* urb;  // nullptr for requests without a URB
        NTSTATUS status;
        USBD_STATUS usbdStatus;
    };

    // Dispatch routines of the driver object (bus_dispatch.cpp).
    static NTSTATUS DispatchInternalDeviceControl(DEVICE_OBJECT* deviceObject, IRP* irp);
    static NTSTATUS DispatchPnp(DEVICE_OBJECT* deviceObject, IRP* irp);
    static NTSTATUS DispatchPower(DEVICE_OBJECT* deviceObject, IRP* irp);
    NTSTATUS InternalDeviceControl(Port& port, IRP* irp);
    NTSTATUS SubmitUrb(Port& port, IRP* irp, URB* urb);
    NTSTATUS SubmitIsochronous(Port& port, IRP* irp, URB* urb);
    NTSTATUS SubmitControl(Port& port, IRP* irp, URB* urb);
    // Carries out a control-type URB under the lock. IRPs it ends on the way (transfers of an
    // aborted or closed pipe) are appended to `finished`.
    UrbOutcome ProcessControlUrb(Port& port, URB& urb, std::vector<Finished>& finished);
    Port& PortOf(DEVICE_OBJECT* pdo) const;

    // Holding IRPs and completing them (bus_queue.cpp).
    static void CancelRoutine(DEVICE_OBJECT* deviceObject, IRP* irp);
    void CancelPending(IRP* irp);
    static Pending Held(IRP* irp, Port& port, URB* urb, Pending::State state) {
        return {irp,
                &port,
                urb,
                state,
                STATUS_PENDING,
                USBD_STATUS_PENDING,
                {},
                KeQueryInterruptTime(),
                false};
    }
    // Adds the IRP (already marked pending) with its cancel routine armed; false when it had been
    // cancelled already: it is then not held and the caller completes it as cancelled.
    bool Track(const Pending& entry);
    bool Arm(PendingList::iterator entry);
    // Takes the cancel routine back; false when the cancel routine owns the IRP now.
    bool Claim(PendingList::iterator entry);
    void Untrack(PendingList::iterator entry);
    // Ends every held IRP of `port` that `selected` picks, with the given status.
    void EndPending(const Port& port, const std::function<bool(const Pending&)>& selected,
                    NTSTATUS status, USBD_STATUS usbdStatus, std::vector<Finished>& finished);
    static void Complete(const Finished& finished);
    static constexpr ULONG64 kTimeUnitsPerFrame = 10000;  // 1 ms of 100-ns units
    // How long a lone transfer waits with fast pacing (see IsoPacing).
    static constexpr ULONG64 kLoneTransferWait = 10 * kTimeUnitsPerFrame;
    ULONG64 CurrentFrameLocked() const;
    bool HasDueWork() const;
    void Run();
    bool TakeWork(std::unique_lock<std::mutex>& lock, std::vector<Finished>& finished);
    // The isochronous transfer whose frames end first (the first of them in the list), not being
    // cancelled; pending_.end() when there is none.
    PendingList::iterator EarliestIsochronous();
    bool TakeIsochronous(std::unique_lock<std::mutex>& lock, std::vector<Finished>& finished);
    // With fast pacing: how much longer (kernel time) the transfer waits before it is taken; 0
    // once it has waited kLoneTransferWait or another transfer of its pipe is queued behind it.
    ULONG64 LoneWaitLeft(const Pending& entry) const;
    void WaitForWork(std::unique_lock<std::mutex>& lock);

    DRIVER_OBJECT* driver_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // the bus thread: new work or stop
    std::condition_variable idle_;  // waiters for a held IRP to go or the thread to rest
    std::vector<std::unique_ptr<Port>> ports_;
    PendingList pending_;
    ControlCompletion completion_ = ControlCompletion::Asynchronous;
    IsoPacing pacing_ = IsoPacing::RealTime;
    ULONG64 frameOffset_ = 0;  // frames the counter runs ahead of the clock (real-time pacing)
    ULONG64 fastFrame_ = 0;    // the counter while the pacing is AsFastAsConsumed
    ULONG badStartFrames_ = 0;
    ULONG nextPortNumber_ = 1;
    ULONG nextDriverKey_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace usb::detail
