/*
 * Tests which PnP requests sent to the class device object the minidriver answers and which are
 * passed down to the bus. SendPnp builds a synchronous interface query and waits for it to
 * complete. The fake log shows whether the minidriver saw SRB_UNKNOWN_DEVICE_COMMAND. The bus
 * fake's list of PnP minors, together with kBusAnswer in the Information field, shows whether the
 * request went down the stack.
 */
#include <gtest/gtest.h>

#include "tests/platform/streamclass/stream_class_fixture.h"

namespace streamclass::testing {
namespace {

struct PnpAnswer {
    IO_STATUS_BLOCK status{};
    INTERFACE answer{};
};

// A PnP request to the class device object, built the way a driver builds an interface query.
PnpAnswer SendPnp(DEVICE_OBJECT* target, UCHAR minor, const GUID& interfaceType) {
    // The I/O manager writes the IRP's final status and Information into result.status, because
    // its address is passed as the IoStatusBlock when the IRP is built.
    PnpAnswer result;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IRP* irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, target, nullptr, 0, nullptr, &done,
                                            &result.status);
    // PnP IRPs start as STATUS_NOT_SUPPORTED, so a STATUS_SUCCESS result shows that some driver in
    // the stack handled the request.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MinorFunction = minor;
    next->Parameters.QueryInterface.InterfaceType = &interfaceType;
    next->Parameters.QueryInterface.Size = sizeof(INTERFACE);
    next->Parameters.QueryInterface.Version = fake::kInterfaceVersion;
    // The answer is written into result.answer, so the returned copy carries whatever Version the
    // handler filled in.
    next->Parameters.QueryInterface.Interface = &result.answer;
    // On STATUS_PENDING the function blocks on the event given to IoBuildSynchronousFsdRequest,
    // which is signalled when the IRP completes. Only after that is result.status final.
    if (IofCallDriver(target, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    return result;
}

TEST_F(StreamClassTest, InterfaceQuerySentFromInsideARequestIsAnsweredByTheMinidriver) {
    // Makes the fake minidriver issue its own interface query while it is handling the
    // init-complete request, so the query arrives from inside a request.
    fake::GetScript().queryInterfaceAtInitComplete = true;
    Start();
    const fake::Log log = fake::GetLog();
    EXPECT_EQ(log.queryInterfaceStatus, STATUS_SUCCESS);
    EXPECT_EQ(log.queriedInterface.Version, fake::kInterfaceVersion);
    // The answer's Context is the device's HwDeviceExtension, which shows the minidriver itself
    // filled in the interface.
    EXPECT_EQ(log.queriedInterface.Context, device_->HwDeviceExtension());
    EXPECT_EQ(log.adapter.back(), SRB_UNKNOWN_DEVICE_COMMAND);
    // The bus saw no PnP minor, so the query was answered without being passed down.
    EXPECT_TRUE(Bus().pnpMinors.empty());
}

TEST_F(StreamClassTest, PnpRequestsTheMinidriverDoesNotTakeGoDownTheStack) {
    constexpr GUID kOther = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // A minor other than IRP_MN_QUERY_INTERFACE. It still carries the minidriver's interface GUID,
    // which shows that the minor alone decides it does not answer.
    constexpr UCHAR kQueryId = 0x13;
    struct Case {
        const char* name;
        UCHAR minor;
        const GUID* interfaceType;
        bool answeredByMinidriver;
    };
    const Case cases[] = {
        {"its own interface", IRP_MN_QUERY_INTERFACE, &fake::kInterface, true},
        {"another interface", IRP_MN_QUERY_INTERFACE, &kOther, false},
        {"another minor function", kQueryId, &fake::kInterface, false},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bus's minor count is taken per case, so each case checks only what its own request
        // added.
        const size_t busBefore = Bus().pnpMinors.size();
        const PnpAnswer result = SendPnp(device_->ClassDeviceObject(), c.minor, *c.interfaceType);
        // Every case, including the ones that end at the bus, is first offered to the minidriver
        // as SRB_UNKNOWN_DEVICE_COMMAND.
        EXPECT_EQ(fake::GetLog().adapter.back(), SRB_UNKNOWN_DEVICE_COMMAND);
        EXPECT_EQ(result.status.Status, STATUS_SUCCESS);
        if (c.answeredByMinidriver) {
            EXPECT_EQ(result.answer.Version, fake::kInterfaceVersion);
            // Answered by the minidriver: Information is not the bus's value and the bus list did
            // not grow.
            EXPECT_NE(result.status.Information, kBusAnswer);
            EXPECT_EQ(Bus().pnpMinors.size(), busBefore);
        } else {
            EXPECT_EQ(result.status.Information, kBusAnswer);
            // ASSERT stops the case before back() is read on a list that did not grow by one.
            ASSERT_EQ(Bus().pnpMinors.size(), busBefore + 1);
            EXPECT_EQ(Bus().pnpMinors.back(), c.minor);
        }
    }
}

}  // namespace
}  // namespace streamclass::testing
