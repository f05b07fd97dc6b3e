/*
 * Sends internal device control requests to a USB bus physical device object and waits for them.
 * BusRequest owns one IRP sized to the device's stack. Its completion routine sets an event and
 * keeps the IRP, and the destructor frees it after cancelling and waiting out a request still
 * pending. SubmitUrb and ReadDescriptor each wrap one request, and AccountedTest checks that no
 * IRP or pool block outlives a test.
 */
#include "tests/platform/usb/bus_request.h"

namespace usbtest {
namespace {

// Long enough for any request of a test; only a lost completion runs into it.
constexpr LONGLONG kGuardUnits = 10LL * 10'000'000;

}  // namespace

BusRequest::BusRequest(DEVICE_OBJECT* pdo) : pdo_(pdo), irp_(IoAllocateIrp(pdo->StackSize, FALSE)) {
    KeInitializeEvent(&done_, NotificationEvent, FALSE);
}

BusRequest::~BusRequest() {
    if (irp_ == nullptr) {
        return;
    }
    // A CurrentLocation above StackCount means the IRP was never sent, so only a request that was
    // sent and has not completed is cancelled.
    if (irp_->CurrentLocation <= irp_->StackCount && !Completed()) {
        ADD_FAILURE() << "request still pending at the end of the test";
        IoCancelIrp(irp_);
        Wait();
    }
    IoFreeIrp(irp_);
}

IO_STACK_LOCATION& BusRequest::Next() {
    return *IoGetNextIrpStackLocation(irp_);
}

NTSTATUS BusRequest::Call() {
    IoSetCompletionRoutine(irp_, &OnComplete, this, TRUE, TRUE, TRUE);
    return IofCallDriver(pdo_, irp_);
}

NTSTATUS BusRequest::Send(ULONG ioControlCode, PVOID argument) {
    IO_STACK_LOCATION& next = Next();
    next.MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next.Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next.Parameters.Others.Argument1 = argument;
    return Call();
}

NTSTATUS BusRequest::Wait() {
    // The guard is kernel time, which a test may have sped up.
    LARGE_INTEGER timeout;
    // The negative value makes the timeout relative rather than an absolute time.
    timeout.QuadPart = -kGuardUnits * kernel::clock::TimeScale();
    if (KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS) {
        return STATUS_TIMEOUT;
    }
    return irp_->IoStatus.Status;
}

bool BusRequest::Completed() {
    return KeReadStateEvent(&done_) != 0;
}

NTSTATUS BusRequest::OnComplete(DEVICE_OBJECT* /*deviceObject*/, IRP* /*irp*/, PVOID context) {
    KeSetEvent(&static_cast<BusRequest*>(context)->done_, IO_NO_INCREMENT, FALSE);
    // STATUS_MORE_PROCESSING_REQUIRED stops completion here, so irp_ stays valid for Wait to read
    // its status and for the destructor to free it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS SubmitUrb(DEVICE_OBJECT* pdo, URB* urb) {
    BusRequest request(pdo);
    // The status from Send is not used; Wait reports the IRP's final status, or STATUS_TIMEOUT if
    // the completion never comes.
    request.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, urb);
    return request.Wait();
}

std::vector<std::uint8_t> ReadDescriptor(DEVICE_OBJECT* pdo, UCHAR type, USHORT length,
                                         NTSTATUS* status) {
    std::vector<std::uint8_t> bytes(length);
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, 0, 0,
                                 bytes.data(), nullptr, length, nullptr);
    const NTSTATUS result = SubmitUrb(pdo, &urb);
    if (status != nullptr) {
        *status = result;
    }
    // On success the bytes are cut to the length the bus reports it transferred; on failure an
    // empty vector is returned.
    bytes.resize(NT_SUCCESS(result) ? urb.UrbControlDescriptorRequest.TransferBufferLength : 0);
    return bytes;
}

void AccountedTest::TearDown() {
    // These counts are compared with zero, so every object a test created, including those from
    // SetUp, must be freed before this runs.
    EXPECT_EQ(kernel::OutstandingIrps(), 0u) << "IRPs left allocated";
    EXPECT_EQ(kernel::pool::OutstandingTotal().blocks, 0u) << "pool blocks left allocated";
}

}  // namespace usbtest
