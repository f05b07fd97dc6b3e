/*
 * A fake stream class minidriver that tests load into the port, with a scripted behaviour and a
 * log of what it was asked. DriverEntry registers ReceivePacket for adapter requests;
 * ReceivePacket logs each request, offers it to the test's adapterHook, and otherwise
 * HandleAdapterRequest answers and completes it. Opening a stream installs ReceiveControl, which
 * completes at once, and ReceiveData, which only queues reads until a test takes one with
 * WaitForRead and completes it with CompleteRead, or until a cancel or surprise removal completes
 * it as cancelled. The script, log and read queue live in one State behind one mutex, and Reset
 * clears all three between tests.
 */
#include "tests/platform/streamclass/fake_minidriver.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/kernel/kernel.h"

namespace fake {

namespace {

// Marks a property or event direction as supported; never called.
const char kSupported = 1;
PVOID Supported() {
    // The const_cast is needed only because the handler slots take a non-const pointer.
    return const_cast<char*>(&kSupported);
}

// The mutex guards script, log and reads; readQueued is notified whenever a read is appended.
struct State {
    std::mutex mutex;
    std::condition_variable readQueued;
    Script script;
    Log log;
    std::deque<HW_STREAM_REQUEST_BLOCK*> reads;
};

State& S() {
    // An object, not a heap block: the module copy of the fake is unloaded with its state.
    static State state;
    return state;
}

// Every log change runs under the mutex, so a GetLog copy never sees a half-made entry.
template <typename Change>
void Record(Change change) {
    std::lock_guard lock(S().mutex);
    change(S().log);
}

bool AllZero(const void* memory, size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(memory);
    return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

// ---- formats ------------------------------------------------------------------------------------

KS_DATARANGE_VIDEO MakeRange(LONG width, LONG height, ULONG flags) {
    // Samples hold 3 bytes per pixel, e.g. 640 x 480 x 3 = 921600 bytes.
    KS_DATARANGE_VIDEO range{};
    range.DataRange.FormatSize = sizeof(KS_DATARANGE_VIDEO);
    range.DataRange.SampleSize = static_cast<ULONG>(width * height * 3);
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_RGB24;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    range.bFixedSizeSamples = TRUE;
    range.StreamDescriptionFlags = flags;
    range.ConfigCaps.guid = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    range.ConfigCaps.InputSize = {width, height};
    // Frame intervals are in 100 ns units: 333333 is about 30 frames a second, and 1000000 is 10.
    range.ConfigCaps.MinFrameInterval = 333333;
    range.ConfigCaps.MaxFrameInterval = 1000000;
    range.VideoInfoHeader.AvgTimePerFrame = 1000000;
    range.VideoInfoHeader.bmiHeader.biSize = sizeof(KS_BITMAPINFOHEADER);
    range.VideoInfoHeader.bmiHeader.biWidth = width;
    range.VideoInfoHeader.bmiHeader.biHeight = height;
    range.VideoInfoHeader.bmiHeader.biPlanes = 1;
    range.VideoInfoHeader.bmiHeader.biBitCount = 24;
    range.VideoInfoHeader.bmiHeader.biSizeImage = static_cast<DWORD>(width * height * 3);
    return range;
}

// Pin 0 offers the two capture ranges and pin 1 the still range; Ranges() returns these same
// objects in the same order as the format arrays.
KS_DATARANGE_VIDEO kCapture640 = MakeRange(640, 480, KS_VIDEOSTREAM_CAPTURE);
KS_DATARANGE_VIDEO kCapture320 = MakeRange(320, 240, KS_VIDEOSTREAM_CAPTURE);
KS_DATARANGE_VIDEO kStill640 = MakeRange(640, 480, KS_VIDEOSTREAM_STILL);
PKSDATAFORMAT kCaptureFormats[] = {&kCapture640.DataRange, &kCapture320.DataRange};
PKSDATAFORMAT kStillFormats[] = {&kStill640.DataRange};

// ---- properties, events, topology ---------------------------------------------------------------

const KSPROPERTY_STEPPING_LONG kBrightnessSteps = {1, 0, {0, 15}};
// The default 7 lies inside the stepped range 0 to 15, in steps of 1.
const LONG kBrightnessDefault = 7;
// Brightness values are reported as one stepped range followed by the value flagged as default.
const KSPROPERTY_MEMBERSLIST kBrightnessMembers[] = {
    {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(kBrightnessSteps), 1, 0}, &kBrightnessSteps},
    {{KSPROPERTY_MEMBER_VALUES, sizeof(kBrightnessDefault), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT},
     &kBrightnessDefault},
};
const KSPROPERTY_VALUES kBrightnessValues = {
    {KSPROPTYPESETID_General, 3 /* a 32-bit integer */, 0}, 2, kBrightnessMembers};

// Brightness has get and set support, with the values above.
const KSPROPERTY_ITEM kVideoProcAmpItems[] = {
    {KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, Supported(), sizeof(KSPROPERTY_VIDEOPROCAMP_S),
     sizeof(KSPROPERTY_VIDEOPROCAMP_S), Supported(), &kBrightnessValues, 0, nullptr, nullptr, 0},
};
// Private items: id 0 reads and writes the ULONG value0; id 1 can only be read, needs 8 bytes
// after the KSPROPERTY and returns them; id 2 can only be set and carries an AddressedReply naming
// a buffer to fill.
const KSPROPERTY_ITEM kPrivateItems[] = {
    {0, Supported(), sizeof(KSPROPERTY), sizeof(ULONG), Supported(), nullptr, 0, nullptr, nullptr,
     0},
    {1, Supported(), sizeof(KSPROPERTY) + 8, 8, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {2, nullptr, sizeof(KSPROPERTY), sizeof(fake::AddressedReply), Supported(), nullptr, 0, nullptr,
     nullptr, 0},
};
// VideoProcAmp is set index 0, which is why DeviceProperty treats PropertySetID 0 as brightness;
// the private set is index 1.
KSPROPERTY_SET kDeviceProperties[] = {
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, 1, kVideoProcAmpItems, 0, nullptr},
    {&kPrivateSet, 3, kPrivateItems, 0, nullptr},
};

const KSPROPERTY_ITEM kConnectionItems[] = {
    {KSPROPERTY_CONNECTION_ALLOCATORFRAMING, Supported(), sizeof(KSPROPERTY),
     sizeof(KSALLOCATOR_FRAMING), nullptr, nullptr, 0, nullptr, nullptr, 0},
};
KSPROPERTY_SET kStreamProperties[] = {
    {&KSPROPSETID_Connection, 1, kConnectionItems, 0, nullptr},
};

// The button event takes a KSEVENTDATA and asks for 12 bytes of extra entry data.
const KSEVENT_ITEM kButtonEvents[] = {
    {KSEVENT_VIDCAPTOSTI_EXT_TRIGGER, sizeof(KSEVENTDATA), 12, Supported(), nullptr, nullptr},
};
KSEVENT_SET kDeviceEvents[] = {
    {&KSEVENTSETID_VIDCAPTOSTI, 1, kButtonEvents},
};

// Topology has three categories and no nodes or connections.
const GUID kCategories[] = {KSCATEGORY_VIDEO, PINNAME_VIDEO_STILL, KSCATEGORY_CAPTURE};
KSTOPOLOGY kTopology = {3, kCategories, 0, nullptr, 0, nullptr, nullptr, 0};

GUID kCaptureName = PINNAME_VIDEO_CAPTURE;
GUID kStillName = PINNAME_VIDEO_STILL;
const KSPIN_MEDIUM kMedium = {KSMEDIUMSETID_Standard, 0, 0};

// Enables and disables are counted with interlocked operations, since calls may arrive on several
// threads. The logged flag is true when the port points the entry's EventData at the descriptor's
// EventData.
NTSTATUS EventRoutine(HW_EVENT_DESCRIPTOR* descriptor) {
    auto* extension = static_cast<DeviceExtension*>(descriptor->DeviceExtension);
    if (descriptor->Enable != FALSE) {
        InterlockedIncrement(&extension->eventsEnabled);
    } else {
        InterlockedDecrement(&extension->eventsEnabled);
    }
    Record([&](Log& log) {
        log.events.push_back({descriptor->Enable != FALSE, descriptor->EnableEventSetIndex,
                              descriptor->DeviceExtension,
                              descriptor->EventEntry->EventData == descriptor->EventData});
    });
    return STATUS_SUCCESS;
}

// Fills the header that the port reads, then kStreamCount HW_STREAM_INFORMATION records placed
// right after the header in the same buffer of kDescriptorSize bytes.
void FillStreamInfo(HW_STREAM_DESCRIPTOR* descriptor) {
    HW_STREAM_HEADER& header = descriptor->StreamHeader;
    header.NumberOfStreams = kStreamCount;
    header.SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION);
    header.NumDevPropArrayEntries = 2;
    header.DevicePropertiesArray = kDeviceProperties;
    header.NumDevEventArrayEntries = 1;
    header.DeviceEventsArray = kDeviceEvents;
    header.DeviceEventRoutine = EventRoutine;
    header.Topology = &kTopology;

    auto* info = reinterpret_cast<HW_STREAM_INFORMATION*>(reinterpret_cast<char*>(descriptor) +
                                                          sizeof(HW_STREAM_HEADER));
    for (ULONG n = 0; n < kStreamCount; n++) {
        info[n].NumberOfPossibleInstances = 1;
        info[n].DataFlow = KSPIN_DATAFLOW_OUT;
        info[n].DataAccessible = TRUE;
        info[n].NumStreamPropArrayEntries = 1;
        info[n].StreamPropertiesArray = kStreamProperties;
    }
    // Pin 0 is the capture pin with two formats and one medium; pin 1 is the still pin with one
    // format and no medium.
    info[0].NumberOfFormatArrayEntries = 2;
    info[0].StreamFormatsArray = kCaptureFormats;
    info[0].Category = &kCaptureName;
    info[0].Name = &kCaptureName;
    info[0].MediumsCount = 1;
    info[0].Mediums = &kMedium;
    info[1].NumberOfFormatArrayEntries = 1;
    info[1].StreamFormatsArray = kStillFormats;
    info[1].Category = &kStillName;
    info[1].Name = &kStillName;
}

// ---- adapter requests ---------------------------------------------------------------------------

NTSTATUS DeviceProperty(HW_STREAM_REQUEST_BLOCK* srb) {
    // Logs every property request before dispatching on set index and property id.
    auto* extension = static_cast<DeviceExtension*>(srb->HwDeviceExtension);
    STREAM_PROPERTY_DESCRIPTOR* info = srb->CommandData.PropertyInfo;
    Record([&](Log& log) {
        log.properties.push_back({srb->Command, info->PropertySetID, info->Property->Id,
                                  info->PropertyInputSize, info->PropertyOutputSize});
    });
    const bool get = srb->Command == SRB_GET_DEVICE_PROPERTY;
    // Brightness is the only item in set 0, so its property id is not checked.
    if (info->PropertySetID == 0) {
        auto* data = static_cast<KSPROPERTY_VIDEOPROCAMP_S*>(info->PropertyInfo);
        if (get) {
            data->Value = extension->brightness;
            data->Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
            data->Capabilities = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
        } else {
            extension->brightness = data->Value;
        }
        srb->ActualBytesTransferred = sizeof(KSPROPERTY_VIDEOPROCAMP_S);
        return STATUS_SUCCESS;
    }
    switch (info->Property->Id) {
        case 0:
            if (get) {
                std::memcpy(info->PropertyInfo, &extension->value0, sizeof(ULONG));
            } else {
                std::memcpy(&extension->value0, info->PropertyInfo, sizeof(ULONG));
            }
            srb->ActualBytesTransferred = sizeof(ULONG);
            return STATUS_SUCCESS;
        case 1:
            // Property + 1 points just past the KSPROPERTY, so the 8 bytes the caller appended are
            // echoed back.
            std::memcpy(info->PropertyInfo, info->Property + 1, 8);
            srb->ActualBytesTransferred = 8;
            return STATUS_SUCCESS;
        // Fills the caller's named buffer with value0 counting down, keeping the low byte, e.g.
        // value0 0x105 gives 0x05, 0x04, 0x03.
        case 2: {
            AddressedReply reply;
            std::memcpy(&reply, info->PropertyInfo, sizeof reply);
            if (reply.buffer == nullptr) {
                return STATUS_INVALID_PARAMETER;
            }
            auto* bytes = static_cast<std::uint8_t*>(reply.buffer);
            for (ULONG i = 0; i < reply.length; ++i) {
                bytes[i] = static_cast<std::uint8_t>(extension->value0 - i);
            }
            return STATUS_SUCCESS;
        }
        default:
            return STATUS_NOT_SUPPORTED;
    }
}

NTSTATUS Intersect(HW_STREAM_REQUEST_BLOCK* srb) {
    // Looks for an offered range of the pin with the same width and takes that range's height,
    // e.g. a width of 320 on pin 0 matches the second range and gets a height of 240. A range
    // whose FormatSize is not that of KS_DATARANGE_VIDEO never matches, so the result is
    // STATUS_NO_MATCH.
    STREAM_DATA_INTERSECT_INFO* info = srb->CommandData.IntersectInfo;
    auto* range = reinterpret_cast<KS_DATARANGE_VIDEO*>(info->DataRange);
    for (const KS_DATARANGE_VIDEO* offered : Ranges(info->StreamNumber)) {
        if (range->DataRange.FormatSize != sizeof(KS_DATARANGE_VIDEO) ||
            range->VideoInfoHeader.bmiHeader.biWidth !=
                offered->VideoInfoHeader.bmiHeader.biWidth) {
            continue;
        }
        // Adjusted in place, as the real minidriver does; the client's copy must not change.
        range->VideoInfoHeader.bmiHeader.biHeight = offered->VideoInfoHeader.bmiHeader.biHeight;
        constexpr ULONG needed = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);
        srb->ActualBytesTransferred = needed;
        // A zero-sized buffer is a size query: the needed size goes back with
        // STATUS_BUFFER_OVERFLOW. A buffer that is too small gets STATUS_BUFFER_TOO_SMALL and a
        // count of 0.
        if (info->SizeOfDataFormatBuffer == 0) {
            return STATUS_BUFFER_OVERFLOW;
        }
        if (info->SizeOfDataFormatBuffer < needed) {
            srb->ActualBytesTransferred = 0;
            return STATUS_BUFFER_TOO_SMALL;
        }
        auto* format = static_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(info->DataFormatBuffer);
        format->DataFormat = range->DataRange;
        format->DataFormat.FormatSize = needed;
        format->VideoInfoHeader = range->VideoInfoHeader;
        return STATUS_SUCCESS;
    }
    return STATUS_NO_MATCH;
}

NTSTATUS UnknownCommand(HW_STREAM_REQUEST_BLOCK* srb) {
    // Only a PnP query for kInterface with room for an INTERFACE is answered, with the device
    // extension as its context; other IRPs are not implemented, and other queries are not
    // supported.
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(srb->Irp);
    if (stack->MajorFunction != IRP_MJ_PNP || stack->MinorFunction != IRP_MN_QUERY_INTERFACE) {
        return STATUS_NOT_IMPLEMENTED;
    }
    if (*stack->Parameters.QueryInterface.InterfaceType != kInterface ||
        stack->Parameters.QueryInterface.Size < sizeof(INTERFACE)) {
        return STATUS_NOT_SUPPORTED;
    }
    INTERFACE* answer = stack->Parameters.QueryInterface.Interface;
    answer->Size = sizeof(INTERFACE);
    answer->Version = kInterfaceVersion;
    answer->Context = srb->HwDeviceExtension;
    return STATUS_SUCCESS;
}

void QueryOwnInterface(DEVICE_OBJECT* classDevice) {
    // Sends a PnP query-interface IRP to the class device object and waits if it is pending, then
    // logs the final status and whatever came back.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status{};
    INTERFACE answer{};
    IRP* irp =
        IoBuildSynchronousFsdRequest(IRP_MJ_PNP, classDevice, nullptr, 0, nullptr, &done, &status);
    // PnP IRPs start out as STATUS_NOT_SUPPORTED, so an untouched status shows that no driver
    // answered.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &kInterface;
    next->Parameters.QueryInterface.Size = sizeof(INTERFACE);
    next->Parameters.QueryInterface.Version = kInterfaceVersion;
    next->Parameters.QueryInterface.Interface = &answer;
    if (IofCallDriver(classDevice, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    Record([&](Log& log) {
        log.queryInterfaceStatus = status.Status;
        log.queriedInterface = answer;
    });
}

NTSTATUS OpenStream(HW_STREAM_REQUEST_BLOCK* srb);
void ReceiveControl(HW_STREAM_REQUEST_BLOCK* srb);
void ReceiveData(HW_STREAM_REQUEST_BLOCK* srb);

void ReceivePacket(HW_STREAM_REQUEST_BLOCK* srb) {
    // The command is logged before the hook runs, so diverted requests still appear in the log.
    Record([&](Log& log) {
        log.adapter.push_back(srb->Command);
        log.srbExtensionPresent = srb->SRBExtension != nullptr;
    });
    // The hook is copied under the lock and called outside it, because it may call Record or
    // HandleAdapterRequest, which take the same non-recursive mutex.
    std::function<bool(HW_STREAM_REQUEST_BLOCK*)> hook;
    {
        std::lock_guard lock(S().mutex);
        hook = S().script.adapterHook;
    }
    if (hook && hook(srb)) {
        return;
    }
    HandleAdapterRequest(srb);
}

// ---- streams ------------------------------------------------------------------------------------

struct StreamExtension {
    // Holds the state last set by SRB_SET_STREAM_STATE and the master clock handle from
    // SRB_INDICATE_MASTER_CLOCK.
    KSSTATE state;
    HANDLE clock;
};

NTSTATUS OpenStream(HW_STREAM_REQUEST_BLOCK* srb) {
    // Logs the stream number, whether its extension came zeroed, and a byte copy of the open
    // format of FormatSize bytes. A failing openStatus in the script refuses the open before any
    // handler is installed.
    HW_STREAM_OBJECT* stream = srb->StreamObject;
    const KSDATAFORMAT* format = srb->CommandData.OpenFormat;
    Record([&](Log& log) {
        log.openedStream = stream->StreamNumber;
        log.streamExtensionWasZero = AllZero(stream->HwStreamExtension, kPerStreamExtensionSize);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(format);
        log.openFormat.assign(bytes, bytes + format->FormatSize);
    });
    NTSTATUS status;
    {
        std::lock_guard lock(S().mutex);
        status = S().script.openStatus;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    stream->ReceiveDataPacket = ReceiveData;
    stream->ReceiveControlPacket = ReceiveControl;
    // Only pin 0 asks for room for a KS_FRAME_INFO after each stream header; CompleteRead checks
    // this to decide whether to write frame info.
    stream->StreamHeaderMediaSpecific = stream->StreamNumber == 0 ? sizeof(KS_FRAME_INFO) : 0;
    return STATUS_SUCCESS;
}

void CompleteStreamRequest(HW_STREAM_REQUEST_BLOCK* srb, NTSTATUS status) {
    srb->Status = status;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

void ReceiveControl(HW_STREAM_REQUEST_BLOCK* srb) {
    // Every control request is completed at once, through the single call at the end.
    Record([&](Log& log) { log.control.push_back(srb->Command); });
    auto* extension = static_cast<StreamExtension*>(srb->StreamObject->HwStreamExtension);
    NTSTATUS status = STATUS_SUCCESS;
    switch (srb->Command) {
        case SRB_SET_STREAM_STATE:
            extension->state = srb->CommandData.StreamState;
            break;
        case SRB_GET_STREAM_STATE:
            srb->CommandData.StreamState = extension->state;
            srb->ActualBytesTransferred = sizeof(KSSTATE);
            // A paused stream reports its state with STATUS_NO_DATA_DETECTED instead of success.
            status = extension->state == KSSTATE_PAUSE ? STATUS_NO_DATA_DETECTED : STATUS_SUCCESS;
            break;
        case SRB_GET_STREAM_PROPERTY: {
            STREAM_PROPERTY_DESCRIPTOR* info = srb->CommandData.PropertyInfo;
            auto* framing = static_cast<KSALLOCATOR_FRAMING*>(info->PropertyInfo);
            *framing = KSALLOCATOR_FRAMING{};
            framing->RequirementsFlags = KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY;
            framing->PoolType = PagedPool;
            // Capture asks for 5 frames and the still pin for 1, each 640 x 480 x 3 = 921600
            // bytes.
            framing->Frames = srb->StreamObject->StreamNumber == 0 ? 5 : 1;
            framing->FrameSize = 640 * 480 * 3;
            srb->ActualBytesTransferred = sizeof(KSALLOCATOR_FRAMING);
            break;
        }
        case SRB_INDICATE_MASTER_CLOCK:
            extension->clock = srb->CommandData.MasterClockHandle;
            Record([&](Log& log) { log.masterClock = extension->clock; });
            break;
        case SRB_PROPOSE_DATA_FORMAT: {
            const KSDATAFORMAT* format = srb->CommandData.OpenFormat;
            // Only RGB24 proposals are accepted.
            status =
                format->SubFormat == KSDATAFORMAT_SUBTYPE_RGB24 ? STATUS_SUCCESS : STATUS_NO_MATCH;
            break;
        }
        default:
            status = STATUS_NOT_IMPLEMENTED;
            break;
    }
    CompleteStreamRequest(srb, status);
}

void ReceiveData(HW_STREAM_REQUEST_BLOCK* srb) {
    // Anything but a read is refused at once. Reads stay queued and incomplete until a test, a
    // cancel or a surprise removal completes them.
    if (srb->Command != SRB_READ_DATA) {
        CompleteStreamRequest(srb, STATUS_NOT_IMPLEMENTED);
        return;
    }
    const KSSTREAM_HEADER* header = srb->CommandData.DataBufferArray;
    // A header larger than KSSTREAM_HEADER carries an extended header, whose first ULONG is
    // logged.
    if (header->Size >= sizeof(KSSTREAM_HEADER) + sizeof(ULONG)) {
        ULONG announced;
        std::memcpy(&announced, header + 1, sizeof(announced));
        Record([&](Log& log) { log.announcedExtendedHeader = announced; });
    }
    {
        std::lock_guard lock(S().mutex);
        S().reads.push_back(srb);
    }
    // Waiters are woken after the lock is released.
    S().readQueued.notify_all();
}

void CancelPacket(HW_STREAM_REQUEST_BLOCK* srb) {
    // Every cancel is counted, but only a read that is still queued, and only when honourCancel is
    // set, is removed and completed as cancelled with no data.
    bool found = false;
    {
        std::lock_guard lock(S().mutex);
        S().log.cancels++;
        auto it = std::find(S().reads.begin(), S().reads.end(), srb);
        if (it != S().reads.end() && S().script.honourCancel) {
            S().reads.erase(it);
            found = true;
        }
    }
    if (found) {
        srb->CommandData.DataBufferArray->DataUsed = 0;
        CompleteStreamRequest(srb, STATUS_CANCELLED);
    }
}

void CancelAllReads() {
    // Runs on surprise removal when cancelReadsOnRemoval allows it; swapping the queue out under
    // the lock hands each read to exactly one completer.
    std::deque<HW_STREAM_REQUEST_BLOCK*> reads;
    {
        std::lock_guard lock(S().mutex);
        if (!S().script.cancelReadsOnRemoval) {
            return;
        }
        reads.swap(S().reads);
    }
    for (HW_STREAM_REQUEST_BLOCK* srb : reads) {
        srb->CommandData.DataBufferArray->DataUsed = 0;
        CompleteStreamRequest(srb, STATUS_CANCELLED);
    }
}

void TimeoutHandler(HW_STREAM_REQUEST_BLOCK* srb) {
    // Restarts the port's countdown instead of failing the request, so held reads can wait as long
    // as a test needs.
    srb->TimeoutCounter = srb->TimeoutOriginal;
}

}  // namespace

// ---- interface ----------------------------------------------------------------------------------

void Reset() {
    // Queued reads are dropped without being completed.
    std::lock_guard lock(S().mutex);
    S().script = Script{};
    S().log = Log{};
    S().reads.clear();
}

Script& GetScript() {
    // Returned without the lock, while the fake reads the script only under the mutex, so tests
    // should change it only while no request is in flight.
    return S().script;
}

Log GetLog() {
    std::lock_guard lock(S().mutex);
    return S().log;
}

// Pin 0 gets both capture ranges; any other pin number gets the still range.
std::vector<const KS_DATARANGE_VIDEO*> Ranges(ULONG pin) {
    if (pin == 0) {
        return {&kCapture640, &kCapture320};
    }
    return {&kStill640};
}

void CompleteDeviceRequest(HW_STREAM_REQUEST_BLOCK* srb, NTSTATUS status) {
    // Used by HandleAdapterRequest and by tests that complete device requests themselves.
    srb->Status = status;
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
}

void HandleAdapterRequest(HW_STREAM_REQUEST_BLOCK* srb) {
    // Works from a copy of the script taken under the lock; every command below ends in the one
    // completion at the end.
    Script script;
    {
        std::lock_guard lock(S().mutex);
        script = S().script;
    }
    NTSTATUS status = STATUS_SUCCESS;
    switch (srb->Command) {
        case SRB_INITIALIZE_DEVICE: {
            PORT_CONFIGURATION_INFORMATION* config = srb->CommandData.ConfigInfo;
            Record([&](Log& log) {
                log.config = *config;
                log.extensionWasZero = AllZero(srb->HwDeviceExtension, kDeviceExtensionSize);
            });
            // The port must allocate the SRB_GET_STREAM_INFO buffer at this size; a
            // device-lifecycle test checks it.
            config->StreamDescriptorSize = kDescriptorSize;
            status = script.initializeStatus;
            break;
        }
        case SRB_GET_STREAM_INFO:
            Record([&](Log& log) {
                log.streamInfoBufferSize = srb->NumberOfBytesToTransfer;
                log.streamInfoBufferWasZero =
                    AllZero(srb->CommandData.StreamBuffer, kDescriptorSize);
            });
            FillStreamInfo(srb->CommandData.StreamBuffer);
            status = script.streamInfoStatus;
            break;
        case SRB_INITIALIZATION_COMPLETE:
            if (script.queryInterfaceAtInitComplete) {
                // Uses the class device object recorded from the initialize request's
                // configuration.
                QueryOwnInterface(GetLog().config.ClassDeviceObject);
            }
            break;
        case SRB_GET_DEVICE_PROPERTY:
        case SRB_SET_DEVICE_PROPERTY:
            status = DeviceProperty(srb);
            break;
        case SRB_GET_DATA_INTERSECTION:
            status = Intersect(srb);
            break;
        case SRB_OPEN_STREAM:
            status = OpenStream(srb);
            break;
        case SRB_CLOSE_STREAM:
        case SRB_UNINITIALIZE_DEVICE:
        case SRB_PAGING_OUT_DRIVER:
            break;
        case SRB_CHANGE_POWER_STATE:
            Record([&](Log& log) { log.powerState = srb->CommandData.DeviceState; });
            break;
        case SRB_SURPRISE_REMOVAL:
            CancelAllReads();
            break;
        case SRB_UNKNOWN_DEVICE_COMMAND:
            status = UnknownCommand(srb);
            break;
        default:
            status = STATUS_NOT_IMPLEMENTED;
            break;
    }
    CompleteDeviceRequest(srb, status);
}

NTSTATUS DriverEntry(DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath) {
    HW_INITIALIZATION_DATA data{};
    {
        std::lock_guard lock(S().mutex);
        // The size of the initialization data comes from the script, so tests can register with a
        // wrong size. Length counts bytes, so 40 bytes of registry path give 20 WCHARs.
        data.HwInitializationDataSize = S().script.initializationDataSize;
        S().log.registryPath.assign(registryPath->Buffer, registryPath->Length / sizeof(WCHAR));
    }
    data.HwReceivePacket = ReceivePacket;
    data.HwCancelPacket = CancelPacket;
    data.HwRequestTimeoutHandler = TimeoutHandler;
    data.DeviceExtensionSize = kDeviceExtensionSize;
    data.PerRequestExtensionSize = kPerRequestExtensionSize;
    data.PerStreamExtensionSize = kPerStreamExtensionSize;
    data.BufferAlignment = 3;
    // With synchronization turned off, the port may call the fake on several threads at once,
    // which is why the fake keeps its own mutex and interlocked counters.
    data.TurnOffSynchronization = TRUE;
    const NTSTATUS status = StreamClassRegisterAdapter(driverObject, registryPath, &data);
    // The stream class keeps its own copy: what is left here must not matter.
    std::memset(&data, 0xA5, sizeof(data));
    return status;
}

bool WaitForReadsHeld(size_t count, std::chrono::milliseconds timeout) {
    // Returns once at least count reads are queued, without taking any; false on timeout.
    std::unique_lock lock(S().mutex);
    return S().readQueued.wait_for(lock, timeout, [count] { return S().reads.size() >= count; });
}

HW_STREAM_REQUEST_BLOCK* WaitForRead(std::chrono::milliseconds timeout) {
    // Takes the oldest queued read, or returns null if none arrives in time.
    std::unique_lock lock(S().mutex);
    if (!S().readQueued.wait_for(lock, timeout, [] { return !S().reads.empty(); })) {
        return nullptr;
    }
    HW_STREAM_REQUEST_BLOCK* srb = S().reads.front();
    S().reads.pop_front();
    return srb;
}

void CompleteRead(HW_STREAM_REQUEST_BLOCK* srb, ULONG bytes, std::uint8_t fill, LONGLONG time) {
    KSSTREAM_HEADER* header = srb->CommandData.DataBufferArray;
    // The fill is clamped to the buffer, e.g. asking for 1000000 bytes with a FrameExtent of
    // 921600 writes 921600. The time is marked valid with a 333333 duration, and frame info is
    // written only where the stream asked for room after the header.
    bytes = std::min(bytes, header->FrameExtent);
    std::memset(header->Data, fill, bytes);
    header->DataUsed = bytes;
    header->PresentationTime = {time, 1, 1};
    header->Duration = 333333;
    header->OptionsFlags =
        KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT | KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    if (srb->StreamObject->StreamHeaderMediaSpecific >= sizeof(KS_FRAME_INFO)) {
        auto* frame = reinterpret_cast<KS_FRAME_INFO*>(header + 1);
        frame->PictureNumber = 42;
        frame->DropCount = 2;
    }
    CompleteStreamRequest(srb, STATUS_SUCCESS);
}

void SignalButton(PVOID hwDeviceExtension) {
    // Signals every enabled button event of the device whose extension is given.
    GUID set = KSEVENTSETID_VIDCAPTOSTI;
    StreamClassDeviceNotification(SignalMultipleDeviceEvents, hwDeviceExtension, &set,
                                  KSEVENT_VIDCAPTOSTI_EXT_TRIGGER);
}

LONGLONG QueryMasterClock(HANDLE clock) {
    // Asks the port synchronously for the stream time of the given master clock.
    HW_TIME_CONTEXT context{};
    context.Function = TIME_GET_STREAM_TIME;
    StreamClassQueryMasterClockSync(clock, &context);
    return static_cast<LONGLONG>(context.Time);
}

}  // namespace fake
