/*
 * Tests the emulated I/O manager with a lower device whose dispatch routine either completes an
 * IRP at once with a chosen status or holds it pending with a cancel routine. The fixture resets
 * LowerDriver's shared statics, creates the driver and device, and on teardown checks that
 * outstanding IRPs and pool blocks are back to their counts from before the test and that no still
 * image interface is left registered. IRPs made by NewIrp carry the Claim completion routine,
 * which records the outcome and returns STATUS_MORE_PROCESSING_REQUIRED, so each test frees them
 * itself with IoFreeIrp.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/sti/sti_class.h"
#include "tests/platform/kernel/fault_recorder.h"

namespace {

using kernel::testing::FaultRecorder;

// A lower driver that completes at once with a chosen status, or keeps the IRP pending with a
// cancel routine until the test completes or cancels it.
struct LowerDriver {
    // These statics are shared by every test, which is why SetUp resets all of them.
    static inline bool pend = false;
    static inline NTSTATUS answer = STATUS_SUCCESS;
    static inline IRP* held = nullptr;
    static inline std::vector<UCHAR> seenMajor;

    static void Cancel(DEVICE_OBJECT* /*device*/, IRP* irp) {
        // The cancel spin lock is released first, at the IRQL saved in the IRP, before the IRP is
        // completed as cancelled.
        IoReleaseCancelSpinLock(irp->CancelIrql);
        held = nullptr;
        irp->IoStatus.Status = STATUS_CANCELLED;
        IofCompleteRequest(irp, IO_NO_INCREMENT);
    }

    static NTSTATUS Dispatch(DEVICE_OBJECT* /*device*/, IRP* irp) {
        seenMajor.push_back(IoGetCurrentIrpStackLocation(irp)->MajorFunction);
        // A held IRP is marked pending and given Cancel before STATUS_PENDING is returned, so
        // IoCancelIrp can find and end it.
        if (pend) {
            IoMarkIrpPending(irp);
            held = irp;
            IoSetCancelRoutine(irp, Cancel);
            return STATUS_PENDING;
        }
        irp->IoStatus.Status = answer;
        IofCompleteRequest(irp, IO_NO_INCREMENT);
        return answer;
    }
};

const GUID& kStillImage = GUID_DEVINTERFACE_IMAGE;

class IoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LowerDriver::pend = false;
        LowerDriver::answer = STATUS_SUCCESS;
        LowerDriver::held = nullptr;
        LowerDriver::seenMajor.clear();
        // Counts taken before the test let TearDown spot leaked IRPs or pool blocks.
        irpsBefore_ = kernel::OutstandingIrps();
        poolBefore_ = kernel::pool::OutstandingTotal().blocks;
        driver_ = IoCreateDriverObject("lower");
        driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = LowerDriver::Dispatch;
        driver_->MajorFunction[IRP_MJ_PNP] = LowerDriver::Dispatch;
        driver_->MajorFunction[IRP_MJ_POWER] = LowerDriver::Dispatch;
        ASSERT_EQ(IoCreateDevice(driver_, 16, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &lower_),
                  STATUS_SUCCESS);
    }
    void TearDown() override {
        IoDeleteDevice(lower_);
        // Deleting lower_ must also drop any interface registered for it.
        EXPECT_TRUE(kernel::ListDeviceInterfaces(kStillImage).empty());
        IoDeleteDriverObject(driver_);
        EXPECT_EQ(kernel::OutstandingIrps(), irpsBefore_);
        EXPECT_EQ(kernel::pool::OutstandingTotal().blocks, poolBefore_);
    }

    DRIVER_OBJECT* driver_ = nullptr;
    DEVICE_OBJECT* lower_ = nullptr;
    ULONG irpsBefore_ = 0;
    ULONG64 poolBefore_ = 0;
};

struct Completion {
    KEVENT event;
    int calls = 0;
    NTSTATUS status = 0;
    // The device starts at a non-null marker so the check for nullptr shows Claim wrote the value.
    DEVICE_OBJECT* device = reinterpret_cast<DEVICE_OBJECT*>(1);
};

NTSTATUS Claim(DEVICE_OBJECT* device, IRP* irp, PVOID context) {
    auto* completion = static_cast<Completion*>(context);
    completion->calls++;
    completion->status = irp->IoStatus.Status;
    completion->device = device;
    KeSetEvent(&completion->event, IO_NO_INCREMENT, FALSE);
    // STATUS_MORE_PROCESSING_REQUIRED stops completion here, leaving the IRP to the caller.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

IRP* NewIrp(DEVICE_OBJECT* target, Completion* completion) {
    KeInitializeEvent(&completion->event, NotificationEvent, FALSE);
    // The IRP gets one stack location per device in the target's stack; the next location is the
    // target's, so its major function is set there.
    IRP* irp = IoAllocateIrp(target->StackSize, FALSE);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    // The three TRUE flags have Claim called on success, on error and on cancel.
    IoSetCompletionRoutine(irp, Claim, completion, TRUE, TRUE, TRUE);
    return irp;
}

TEST_F(IoTest, CompletionRoutineClaimsTheIrpWithItsStatus) {
    struct Case {
        NTSTATUS answer;
    };
    for (Case c : {Case{STATUS_SUCCESS}, Case{STATUS_UNSUCCESSFUL}}) {
        LowerDriver::answer = c.answer;
        Completion completion;
        IRP* irp = NewIrp(lower_, &completion);
        // The lower driver completes at once, so IofCallDriver returns the chosen status and Claim
        // has already run once.
        EXPECT_EQ(IofCallDriver(lower_, irp), c.answer);
        EXPECT_EQ(completion.calls, 1);
        EXPECT_EQ(completion.status, c.answer);
        EXPECT_EQ(completion.device, nullptr);  // the IRP's originator has no stack location
        IoFreeIrp(irp);
    }
}

TEST_F(IoTest, PendingIrpCancelledThroughItsCancelRoutine) {
    LowerDriver::pend = true;
    Completion completion;
    IRP* irp = NewIrp(lower_, &completion);
    EXPECT_EQ(IofCallDriver(lower_, irp), STATUS_PENDING);
    LARGE_INTEGER poll{};
    // A zero time-out poll shows the pending IRP has not been completed.
    EXPECT_EQ(KeWaitForSingleObject(&completion.event, Executive, KernelMode, FALSE, &poll),
              STATUS_TIMEOUT);
    // IoCancelIrp runs Cancel, which completes the IRP, so Claim sees STATUS_CANCELLED.
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(completion.calls, 1);
    EXPECT_EQ(completion.status, STATUS_CANCELLED);
    EXPECT_EQ(LowerDriver::held, nullptr);
    EXPECT_FALSE(IoCancelIrp(irp));  // no cancel routine any more
    IoFreeIrp(irp);
}

TEST_F(IoTest, ReusedIrpGoesThroughAgain) {
    Completion completion;
    IRP* irp = NewIrp(lower_, &completion);
    IofCallDriver(lower_, irp);
    // IoReuseIrp resets the IRP, so the next stack location and the completion routine are set
    // again before the second pass.
    IoReuseIrp(irp, STATUS_SUCCESS);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    IoSetCompletionRoutine(irp, Claim, &completion, TRUE, TRUE, TRUE);
    IofCallDriver(lower_, irp);
    EXPECT_EQ(completion.calls, 2);
    IoFreeIrp(irp);
}

TEST_F(IoTest, BuiltRequestsSignalTheCallerAndFreeThemselves) {
    KEVENT event;
    IO_STATUS_BLOCK iosb{STATUS_PENDING, 99};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LowerDriver::answer = STATUS_NOT_SUPPORTED;
    // The built IRP signals event and fills iosb when completed and is released without IoFreeIrp,
    // which TearDown's IRP count confirms.
    IRP* irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, lower_, nullptr, 0, nullptr, &event, &iosb);
    ASSERT_NE(irp, nullptr);
    // PnP IRPs are sent with STATUS_NOT_SUPPORTED preset, the status the lower driver also answers
    // here.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IoGetNextIrpStackLocation(irp)->MinorFunction = IRP_MN_QUERY_INTERFACE;
    EXPECT_EQ(IofCallDriver(lower_, irp), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_EQ(iosb.Status, STATUS_NOT_SUPPORTED);

    KeClearEvent(&event);
    ULONG portStatus = 0;
    LowerDriver::answer = STATUS_SUCCESS;
    // With the internal flag TRUE the builder gives the IRP the internal device control major
    // function.
    irp = IoBuildDeviceIoControlRequest(0x00220013, lower_, nullptr, 0, nullptr, 0, TRUE, &event,
                                        &iosb);
    ASSERT_NE(irp, nullptr);
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &portStatus;
    EXPECT_EQ(IoGetNextIrpStackLocation(irp)->MajorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    IofCallDriver(lower_, irp);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    // The lower driver saw the PnP IRP first and then the device control one.
    EXPECT_EQ(LowerDriver::seenMajor,
              (std::vector<UCHAR>{IRP_MJ_PNP, IRP_MJ_INTERNAL_DEVICE_CONTROL}));
}

TEST_F(IoTest, AllocationFailureOfTheBuilderReturnsNothing) {
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // An allocation failure is armed before each call; both calls must return nullptr, and
    // TearDown's counts show nothing was left allocated.
    kernel::pool::FailAllocation(1);
    EXPECT_EQ(IoBuildSynchronousFsdRequest(IRP_MJ_PNP, lower_, nullptr, 0, nullptr, &event, &iosb),
              nullptr);
    kernel::pool::FailAllocation(1);
    EXPECT_EQ(IoAllocateIrp(1, FALSE), nullptr);
}

TEST_F(IoTest, DoubleCompletionAndDoubleFreeAreFaults) {
    FaultRecorder faults;
    Completion completion;
    IRP* irp = NewIrp(lower_, &completion);
    IofCallDriver(lower_, irp);
    // The repeated completion is reported as a fault mentioning "twice", and the second IoFreeIrp
    // is a fault as well.
    IofCompleteRequest(irp, IO_NO_INCREMENT);  // the lower driver already completed it
    IoFreeIrp(irp);
    IoFreeIrp(irp);
    ASSERT_EQ(faults.messages.size(), 2U);
    EXPECT_NE(faults.messages[0].find("twice"), std::string::npos);
}

TEST_F(IoTest, StacksOfDevicesShareOneIrp) {
    DRIVER_OBJECT* upperDriver = IoCreateDriverObject("upper");
    upperDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = [](DEVICE_OBJECT* device,
                                                                    IRP* irp) {
        // The upper device passes its own stack location unchanged to the device below it.
        IoSkipCurrentIrpStackLocation(irp);
        return IofCallDriver(device->LowerDevice, irp);
    };
    DEVICE_OBJECT* upper = nullptr;
    ASSERT_EQ(IoCreateDevice(upperDriver, 8, nullptr, FILE_DEVICE_KS, 0, FALSE, &upper),
              STATUS_SUCCESS);
    // Attaching returns the device attached to, and upper's stack size becomes one more than
    // lower_'s, 2.
    EXPECT_EQ(IoAttachDeviceToDeviceStack(upper, lower_), lower_);
    EXPECT_EQ(upper->StackSize, 2);
    Completion completion;
    IRP* irp = NewIrp(upper, &completion);
    EXPECT_EQ(IofCallDriver(upper, irp), STATUS_SUCCESS);
    EXPECT_EQ(completion.calls, 1);
    IoFreeIrp(irp);
    // upper is detached from lower_ before either is deleted.
    IoDetachDevice(lower_);
    IoDeleteDevice(upper);
    IoDeleteDriverObject(upperDriver);
}

TEST_F(IoTest, PowerRequestReachesTheStackAndReportsBack) {
    // A static lets the captureless lambda, passed as a plain function pointer, count its calls.
    static int completions;
    completions = 0;
    POWER_STATE d0;
    d0.DeviceState = PowerDeviceD0;
    // The call reports STATUS_PENDING even though the lower driver completed the power IRP at
    // once, so the callback has already run once by the time it returns.
    EXPECT_EQ(
        PoRequestPowerIrp(
            lower_, IRP_MN_SET_POWER, d0,
            [](DEVICE_OBJECT*, UCHAR minor, POWER_STATE state, PVOID, IO_STATUS_BLOCK* status) {
                EXPECT_EQ(minor, IRP_MN_SET_POWER);
                EXPECT_EQ(state.DeviceState, PowerDeviceD0);
                EXPECT_EQ(status->Status, STATUS_SUCCESS);
                completions++;
            },
            nullptr, nullptr),
        STATUS_PENDING);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(LowerDriver::seenMajor, std::vector<UCHAR>{IRP_MJ_POWER});
}

TEST_F(IoTest, DeviceInterfacesRegisterEnableAndList) {
    DEVICE_NODE node{"USB\\VID_3C5E&PID_0752\\5&1&0&1", "USB\\VID_3C5E&PID_0752", "{X}\\0000"};
    const GUID& still = kStillImage;
    UNICODE_STRING name{};
    // Without a DEVICE_NODE the device cannot register an interface.
    EXPECT_EQ(IoRegisterDeviceInterface(lower_, &still, nullptr, &name),
              STATUS_INVALID_DEVICE_REQUEST);
    lower_->DeviceNode = &node;
    ASSERT_EQ(IoRegisterDeviceInterface(lower_, &still, nullptr, &name), STATUS_SUCCESS);
    EXPECT_EQ(kernel::ToUtf8(name),
              "\\??\\USB#VID_3C5E&PID_0752#5&1&0&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
    ASSERT_EQ(kernel::ListDeviceInterfaces(still).size(), 1U);
    // A newly registered interface starts disabled until IoSetDeviceInterfaceState enables it.
    EXPECT_FALSE(kernel::ListDeviceInterfaces(still)[0].enabled);
    EXPECT_EQ(IoSetDeviceInterfaceState(&name, TRUE), STATUS_SUCCESS);
    EXPECT_TRUE(kernel::ListDeviceInterfaces(still)[0].enabled);
    WCHAR* list = nullptr;
    // The returned list holds the one enabled name and is pool memory, freed with ExFreePool.
    ASSERT_EQ(IoGetDeviceInterfaces(&still, nullptr, 0, &list), STATUS_SUCCESS);
    EXPECT_EQ(kernel::ToUtf8(std::u16string_view(list)), kernel::ToUtf8(name));
    ExFreePool(list);
    UNICODE_STRING unknown;
    RtlInitUnicodeString(&unknown, u"\\??\\nothing");
    EXPECT_EQ(IoSetDeviceInterfaceState(&unknown, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);
    // RtlFreeUnicodeString frees the buffer that registration allocated for name.
    RtlFreeUnicodeString(&name);
    // Deleting the physical device object forgets its interfaces.
    DEVICE_OBJECT* doomed = nullptr;
    ASSERT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &doomed),
              STATUS_SUCCESS);
    DEVICE_NODE other{"USB\\VID_1\\2", "USB\\VID_1", "{X}\\0001"};
    doomed->DeviceNode = &other;
    ASSERT_EQ(IoRegisterDeviceInterface(doomed, &still, nullptr, &name), STATUS_SUCCESS);
    RtlFreeUnicodeString(&name);
    EXPECT_EQ(kernel::ListDeviceInterfaces(still).size(), 2U);
    // Deleting doomed drops its interface, leaving only lower_'s.
    IoDeleteDevice(doomed);
    EXPECT_EQ(kernel::ListDeviceInterfaces(still).size(), 1U);
    // The fixture deletes lower_ with its node: nothing is left behind for other tests.
}

}  // namespace
