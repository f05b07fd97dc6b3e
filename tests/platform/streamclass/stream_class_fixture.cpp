/*
 * Implements the stream class fixture. SetUp resets the fake minidriver and the bus log, and
 * counts the pool blocks and IRPs already outstanding. It then creates a fake bus driver whose PnP
 * and power handlers log each minor code and complete at once with success. Start loads the fake,
 * adds its device over the bus's physical device object and opens a filter. TearDown releases all
 * of these and compares the pool block and IRP counts with those taken in SetUp.
 */
#include "tests/platform/streamclass/stream_class_fixture.h"

#include <mutex>

namespace streamclass::testing {

namespace {

// busMutex guards busLog, which the bus handlers fill on whatever thread sends the IRP and which
// Bus() copies out whole.
std::mutex busMutex;
BusLog busLog;

NTSTATUS BusPnp(DEVICE_OBJECT* /*deviceObject*/, IRP* irp) {
    {
        std::lock_guard lock(busMutex);
        busLog.pnpMinors.push_back(IoGetCurrentIrpStackLocation(irp)->MinorFunction);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    // Putting kBusAnswer in Information lets a test tell a PnP completion from this bus apart from
    // one made above it.
    irp->IoStatus.Information = kBusAnswer;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS BusPower(DEVICE_OBJECT* /*deviceObject*/, IRP* irp) {
    {
        std::lock_guard lock(busMutex);
        busLog.powerMinors.push_back(IoGetCurrentIrpStackLocation(irp)->MinorFunction);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

}  // namespace

void StreamClassTest::SetUp() {
    fake::Reset();
    {
        std::lock_guard lock(busMutex);
        busLog = BusLog{};
    }
    SetCompletionBound(std::chrono::seconds(30));
    // The counts are taken before the test creates anything, so TearDown compares against them
    // rather than against zero.
    poolBlocks_ = kernel::pool::OutstandingTotal().blocks;
    irps_ = kernel::OutstandingIrps();
    bus_ = IoCreateDriverObject("\\Driver\\fakebus");
    bus_->MajorFunction[IRP_MJ_PNP] = BusPnp;
    bus_->MajorFunction[IRP_MJ_POWER] = BusPower;
    ASSERT_EQ(IoCreateDevice(bus_, 0, nullptr, FILE_DEVICE_USB, 0, FALSE, &pdo_), STATUS_SUCCESS);
    // The physical device must be marked initialized before the class driver's AddDevice attaches
    // above it in Start.
    pdo_->Flags &= ~DO_DEVICE_INITIALIZING;
}

void StreamClassTest::TearDown() {
    filter_.reset();
    // A test that has already removed the device, for example to check removal, must not have it
    // removed a second time here.
    if (device_ != nullptr && !device_->Removed()) {
        EXPECT_EQ(device_->Remove(false), STATUS_SUCCESS);
    }
    device_.reset();
    driver_.reset();
    EXPECT_EQ(pdo_->AttachedDevice, nullptr) << "the class device object outlived its device";
    IoDeleteDevice(pdo_);
    IoDeleteDriverObject(bus_);
    EXPECT_EQ(kernel::pool::OutstandingTotal().blocks, poolBlocks_) << "pool blocks left behind";
    EXPECT_EQ(kernel::OutstandingIrps(), irps_) << "IRPs left behind";
}

NTSTATUS StreamClassTest::Load() {
    return MiniDriver::Load(fake::DriverEntry, "fakecam", &driver_);
}

void StreamClassTest::Start() {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    ASSERT_EQ(driver_->AddDevice(pdo_, &device_), STATUS_SUCCESS);
    ASSERT_EQ(device_->OpenFilter(&filter_), STATUS_SUCCESS);
}

BusLog StreamClassTest::Bus() const {
    std::lock_guard lock(busMutex);
    return busLog;
}

KS_DATAFORMAT_VIDEOINFOHEADER StreamClassTest::CaptureFormat() {
    const KS_DATARANGE_VIDEO& range = *fake::Ranges(0)[0];
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    format.DataFormat = range.DataRange;
    // FormatSize covers the whole format structure, because the size copied from the range
    // describes a KS_DATARANGE_VIDEO instead.
    format.DataFormat.FormatSize = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);
    format.VideoInfoHeader = range.VideoInfoHeader;
    return format;
}

}  // namespace streamclass::testing
