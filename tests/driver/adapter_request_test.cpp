// The driver's entry and its adapter requests as the stream class and a client see them.
#include "driver/framework/adapter_request.h"
#include "driver/framework/driver_entry.h"
#include "driver/framework/driver_globals.h"
#include "driver/framework/video_formats.h"
#include "tests/driver/driver_fixture.h"

namespace {

using driver_testing::DriverTest;
using AdapterRequestTest = DriverTest;

TEST(DriverEntryTest, DriverModelLevelFollowsTheSystemVersion) {
    struct Case {
        UCHAR major, minor;
        ULONG level;
    };
    const Case cases[] = {{6, 0, 5},    {1, 0x30, 4}, {1, 0x20, 4}, {1, 0x10, 3},
                          {1, 0x05, 2}, {1, 0x00, 1}, {0, 9, 0}};
    for (const Case& c : cases) {
        // The version is set before DriverEntry runs, because the level is decided during the
        // entry.
        kernel::SetWdmVersion(c.major, c.minor);
        DRIVER_OBJECT* driver = IoCreateDriverObject("orca2270");
        UNICODE_STRING path;
        RtlInitUnicodeString(&path,
                             u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\orca2270");
        // DeviceCount is global, so it is read before the entry to show that each entry adds
        // exactly one.
        const LONG devicesBefore = DeviceCount;
        EXPECT_EQ(DriverEntry(driver, &path), STATUS_SUCCESS);
        EXPECT_EQ(WdmLevel, c.level) << int(c.major) << "." << int(c.minor);
        EXPECT_EQ(DeviceCount, devicesBefore + 1);
        EXPECT_NE(driver->DriverExtension->AddDevice, nullptr);  // registered with the stream class
        // The driver object is deleted each round, so the next row starts from a fresh one.
        IoDeleteDriverObject(driver);
    }
    // Puts the version back to 6.0, so tests after this one do not inherit the last row's 0.9.
    kernel::SetWdmVersion(6, 0);
}

// Sends the framework interface query to the class device object, as the camera layer does.
NTSTATUS QueryInterface(DEVICE_OBJECT* classDevice, const GUID& type, USHORT size, USHORT version,
                        FrameworkInterface* answer) {
    // The synchronous request signals this event when it completes; the wait below is needed only
    // if the driver pends it.
    KEVENT done;
    IO_STATUS_BLOCK ioStatus{};
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IRP* irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, classDevice, nullptr, 0, nullptr, &done,
                                            &ioStatus);
    // The status is preset to STATUS_NOT_SUPPORTED, as Plug and Play requests require, so a query
    // the driver declines comes back with that status.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &type;
    next->Parameters.QueryInterface.Size = size;
    next->Parameters.QueryInterface.Version = version;
    // The driver fills the whole FrameworkInterface through its header, so the answer must start
    // with that header.
    next->Parameters.QueryInterface.Interface = &answer->header;
    if (IofCallDriver(classDevice, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    // The result comes from the I/O status block rather than the call's return value, which may be
    // STATUS_PENDING.
    return ioStatus.Status;
}

// Only the exact triple of the framework GUID, size 72 and version 0x200 is answered. Each refused
// row changes exactly one of the three.
TEST_F(AdapterRequestTest, FrameworkInterfaceIsGivenOnlyForItsGuidSizeAndVersion) {
    Started();
    DEVICE_OBJECT* classDevice = Host().Device()->ClassDeviceObject();
    // The camera layer asked for it at initialisation-complete and kept it.
    EXPECT_EQ(Context()->frameworkInterface.header.Version, 0x200);
    EXPECT_NE(Context()->frameworkInterface.startStopIsoPipe, nullptr);

    // Differs from the framework GUID only in its values, so the size and version in its row are
    // the accepted ones.
    const GUID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    struct Case {
        const GUID* type;
        USHORT size;
        USHORT version;
        NTSTATUS status;
    };
    const Case cases[] = {
        {&kFrameworkInterfaceGuid, 72, 0x200, STATUS_SUCCESS},
        {&kFrameworkInterfaceGuid, 64, 0x200, STATUS_NOT_SUPPORTED},
        {&kFrameworkInterfaceGuid, 72, 0x100, STATUS_NOT_SUPPORTED},
        {&other, 72, 0x200, STATUS_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        FrameworkInterface answer{};
        // The context points at the answer itself, so the check below can see whether the driver
        // overwrote it.
        answer.header.Context = &answer;  // the caller's context must survive
        EXPECT_EQ(QueryInterface(classDevice, *c.type, c.size, c.version, &answer), c.status);
        const bool given = NT_SUCCESS(c.status);
        EXPECT_EQ(answer.startStopIsoPipe != nullptr, given);
        EXPECT_EQ(answer.setVideoFormat != nullptr, given);
        EXPECT_EQ(answer.header.Context, &answer);
        // The size is 72 only when the interface is given; a refused query leaves the zero from
        // `answer{}`.
        EXPECT_EQ(answer.header.Size, given ? 72 : 0);
    }
}

// Runs without the fixture: one access range is enough for initialisation to refuse the device
// with STATUS_NO_SUCH_DEVICE.
TEST(DeviceInitializationTest, AccessRangesMeanAnotherKindOfDevice) {
    DeviceExtension extension{};
    PORT_CONFIGURATION_INFORMATION config{};
    config.NumberOfAccessRanges = 1;
    HW_STREAM_REQUEST_BLOCK srb{};
    srb.Command = SRB_INITIALIZE_DEVICE;
    srb.HwDeviceExtension = &extension.framework;
    srb.CommandData.ConfigInfo = &config;
    // The second argument is nullptr; refusal happens from the configuration alone.
    EXPECT_EQ(InitializeDevice(&srb, nullptr), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(extension.framework.deviceState, kDeviceNotUsable);  // nothing was touched
    EXPECT_EQ(extension.framework.signature, 0U);
}

TEST_F(AdapterRequestTest, SystemNotificationsAndUnknownCommands) {
    Started();
    // The idle-state and open-instance notifications are reported as not implemented, while paging
    // out is accepted.
    EXPECT_EQ(Host().Device()->Notify(SRB_NOTIFY_IDLE_STATE), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(Host().Device()->Notify(SRB_PAGING_OUT_DRIVER), STATUS_SUCCESS);
    EXPECT_EQ(Host().Device()->Notify(SRB_OPEN_DEVICE_INSTANCE), STATUS_NOT_IMPLEMENTED);
    // A Plug and Play request the driver does not know reaches it as an unknown device command; it
    // is not answered and goes on down the stack with the status it came with.
    KEVENT done;
    IO_STATUS_BLOCK ioStatus{};
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    DEVICE_OBJECT* classDevice = Host().Device()->ClassDeviceObject();
    IRP* irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, classDevice, nullptr, 0, nullptr, &done,
                                            &ioStatus);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IoGetNextIrpStackLocation(irp)->MinorFunction = 0x14;  // query the device's Plug and Play state
    if (IofCallDriver(classDevice, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    // The status is unchanged, which shows the driver passed the request on without completing it
    // with its own status.
    EXPECT_EQ(ioStatus.Status, STATUS_NOT_SUPPORTED);
}

// Pin 0 is the capture pin: its name equals its category, it allows one instance, it flows out,
// and it has one standard medium. Pin 1 is the still pin and has no medium. The filter's
// categories must come in the order video, still, capture.
TEST_F(AdapterRequestTest, TwoOutputPinsWithTheirCategoriesAndTopology) {
    Started();
    std::unique_ptr<streamclass::KsFilter> filter;
    ASSERT_EQ(Host().OpenFilter(&filter), STATUS_SUCCESS);
    ASSERT_EQ(filter->PinCount(), 2U);
    streamclass::KsPinDescription video;
    streamclass::KsPinDescription still;
    ASSERT_EQ(filter->PinDescription(0, &video), STATUS_SUCCESS);
    ASSERT_EQ(filter->PinDescription(1, &still), STATUS_SUCCESS);
    EXPECT_EQ(video.category, PINNAME_VIDEO_CAPTURE);
    EXPECT_EQ(video.name, PINNAME_VIDEO_CAPTURE);
    EXPECT_EQ(still.category, PINNAME_VIDEO_STILL);
    EXPECT_EQ(video.possibleInstances, 1U);
    EXPECT_EQ(video.dataFlow, KSPIN_DATAFLOW_OUT);
    EXPECT_TRUE(video.dataAccessible);
    ASSERT_EQ(video.mediums.size(), 1U);
    EXPECT_EQ(video.mediums[0].Set, KSMEDIUMSETID_Standard);
    EXPECT_TRUE(still.mediums.empty());
    EXPECT_EQ(filter->Categories(),
              (std::vector<GUID>{KSCATEGORY_VIDEO, PINNAME_VIDEO_STILL, KSCATEGORY_CAPTURE}));
}

TEST_F(AdapterRequestTest, StreamDescriptorHoldsTwo136ByteDescriptions) {
    Started();
    // What the driver asked the port for at initialisation: the header and two descriptions.
    const ULONG size = Host().Device()->StreamDescriptorSize();
    EXPECT_EQ(size, 344U);  // 72 + 2 x 136
    std::vector<UCHAR> buffer(size, 0);
    auto* descriptor = reinterpret_cast<HW_STREAM_DESCRIPTOR*>(buffer.data());
    ASSERT_EQ(FillStreamInformation(Framework(), descriptor), STATUS_SUCCESS);
    // Each description is 136 bytes, which is the 136 in 72 + 2 x 136 above.
    EXPECT_EQ(descriptor->StreamHeader.SizeOfHwStreamInformation, 136U);
    EXPECT_EQ(descriptor->StreamHeader.NumberOfStreams, 2U);
    EXPECT_EQ(descriptor->StreamHeader.NumDevEventArrayEntries, 1U);  // the button event set
    EXPECT_EQ(*descriptor->StreamHeader.DeviceEventsArray->Set, KSEVENTSETID_VIDCAPTOSTI);
    // The topology holds the same three categories the filter reports.
    EXPECT_EQ(descriptor->StreamHeader.Topology->CategoriesCount, 3U);
    // The second description carries two property sets.
    EXPECT_EQ(StreamDescriptions(descriptor)[1].NumStreamPropArrayEntries, 2U);
}

// Each enable of the trigger event raises buttonEventsEnabled by one, and destroying its KsEvent
// lowers it again. Two enables count 2, and after both resets the count is back at 0.
TEST_F(AdapterRequestTest, ButtonEventEnablesAreCounted) {
    Started();
    std::unique_ptr<streamclass::KsFilter> filter;
    ASSERT_EQ(Host().OpenFilter(&filter), STATUS_SUCCESS);
    KSEVENT trigger{KSEVENTSETID_VIDCAPTOSTI, KSEVENT_VIDCAPTOSTI_EXT_TRIGGER, KSEVENT_TYPE_ENABLE};
    std::unique_ptr<streamclass::KsEvent> first;
    std::unique_ptr<streamclass::KsEvent> second;
    ASSERT_EQ(filter->EnableEvent(trigger, &first), STATUS_SUCCESS);
    ASSERT_EQ(filter->EnableEvent(trigger, &second), STATUS_SUCCESS);
    EXPECT_EQ(Framework()->buttonEventsEnabled, 2U);
    first.reset();
    EXPECT_EQ(Framework()->buttonEventsEnabled, 1U);
    second.reset();
    EXPECT_EQ(Framework()->buttonEventsEnabled, 0U);
}

TEST_F(AdapterRequestTest, UninitialisationTearsTheDeviceDown) {
    Started();
    const LONG devices = DeviceCount;
    FrameworkDevice* device = Framework();
    // Stopping sends the uninitialisation request, after which one device fewer is counted.
    ASSERT_EQ(Host().Stop(), STATUS_SUCCESS);
    EXPECT_EQ(DeviceCount, devices - 1);
    (void)device;  // the extension is gone with the device
}

// The rows run in order, so each state change starts from the previous row's state. The last row,
// PowerDeviceMaximum, is refused with STATUS_INVALID_PARAMETER.
TEST_F(AdapterRequestTest, PowerStatesAreRecordedAndOutOfRangeRefused) {
    Started();
    struct Case {
        DEVICE_POWER_STATE state;
        NTSTATUS status;
    };
    const Case cases[] = {
        {PowerDeviceD0, STATUS_SUCCESS},  // unchanged
        {PowerDeviceD2, STATUS_SUCCESS},
        {PowerDeviceD3, STATUS_SUCCESS},  // from D2: nothing saved
        {PowerDeviceD0, STATUS_SUCCESS},  // restored
        {PowerDeviceMaximum, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Host().Device()->SetPowerState(c.state), c.status) << c.state;
        EXPECT_EQ(Framework()->powerState,
                  static_cast<ULONG>(c.state));  // recorded even when refused
    }
    // A direct call brings the device back to D0 after the refused state was recorded.
    EXPECT_EQ(ChangePowerState(Framework(), PowerDeviceD0), STATUS_SUCCESS);
}

// Stopping while the device is in D3 makes the driver request D0 from the bus for the physical
// device. The check reads the last device power state the bus received.
TEST_F(AdapterRequestTest, UninitialisationInD3AsksForPowerBack) {
    Started();
    EXPECT_EQ(Host().Device()->SetPowerState(PowerDeviceD3), STATUS_SUCCESS);
    ASSERT_EQ(Host().Stop(), STATUS_SUCCESS);
    EXPECT_EQ(Host().Bus().LastDevicePowerState(Host().PhysicalDevice()), PowerDeviceD0);
}

}  // namespace
