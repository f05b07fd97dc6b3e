// The stream class minidriver interface: registration values, request blocks (SRBs) and their
// commands, stream descriptions, stream objects, clocks, events and the notification calls with
// which a minidriver completes requests and signals events.
#pragma once

#include "platform/kernel/io.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"
#include "platform/streamclass/ks.h"

struct HW_STREAM_REQUEST_BLOCK;
struct HW_STREAM_OBJECT;
struct HW_TIME_CONTEXT;
struct HW_EVENT_DESCRIPTOR;

using PHW_STREAM_REQUEST_BLOCK = HW_STREAM_REQUEST_BLOCK*;
using PHW_STREAM_OBJECT = HW_STREAM_OBJECT*;

using PHW_INTERRUPT = BOOLEAN (*)(PVOID deviceExtension);
using PHW_RECEIVE_DEVICE_SRB = void (*)(HW_STREAM_REQUEST_BLOCK* srb);
using PHW_CANCEL_SRB = void (*)(HW_STREAM_REQUEST_BLOCK* srb);
using PHW_REQUEST_TIMEOUT_HANDLER = void (*)(HW_STREAM_REQUEST_BLOCK* srb);
using PHW_RECEIVE_STREAM_DATA_SRB = void (*)(HW_STREAM_REQUEST_BLOCK* srb);
using PHW_RECEIVE_STREAM_CONTROL_SRB = void (*)(HW_STREAM_REQUEST_BLOCK* srb);
using PHW_EVENT_ROUTINE = NTSTATUS (*)(HW_EVENT_DESCRIPTOR* eventDescriptor);
using PHW_CLOCK_FUNCTION = void (*)(HW_TIME_CONTEXT* timeContext);

// ---------------------------------------------------------------------------------------------
// Registration

// What a minidriver hands to StreamClassRegisterAdapter from its DriverEntry.
struct HW_INITIALIZATION_DATA {
    ULONG HwInitializationDataSize;  // must be sizeof(HW_INITIALIZATION_DATA)
    PHW_INTERRUPT HwInterrupt;
    PHW_RECEIVE_DEVICE_SRB HwReceivePacket;
    PHW_CANCEL_SRB HwCancelPacket;
    PHW_REQUEST_TIMEOUT_HANDLER HwRequestTimeoutHandler;
    ULONG DeviceExtensionSize;
    ULONG PerRequestExtensionSize;
    ULONG PerStreamExtensionSize;
    ULONG FilterInstanceExtensionSize;
    BOOLEAN BusMasterDMA;
    BOOLEAN Dma24BitAddresses;
    ULONG BufferAlignment;
    BOOLEAN TurnOffSynchronization;
    ULONG DmaBufferSize;
    ULONG NumNameExtensions;
    WCHAR** NameExtensionArray;
};
static_assert(sizeof(HW_INITIALIZATION_DATA) == 88);
using PHW_INITIALIZATION_DATA = HW_INITIALIZATION_DATA*;

// ---------------------------------------------------------------------------------------------
// Stream descriptions (answer to SRB_GET_STREAM_INFO)

struct HW_STREAM_INFORMATION {
    ULONG NumberOfPossibleInstances;
    KSPIN_DATAFLOW DataFlow;
    BOOLEAN DataAccessible;
    ULONG NumberOfFormatArrayEntries;
    PKSDATAFORMAT* StreamFormatsArray;  // data ranges, each FormatSize bytes long
    PVOID ClassReserved[4];
    ULONG NumStreamPropArrayEntries;
    PKSPROPERTY_SET StreamPropertiesArray;
    ULONG NumStreamEventArrayEntries;
    PKSEVENT_SET StreamEventsArray;
    GUID* Category;
    GUID* Name;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    BOOLEAN BridgeStream;
    ULONG Reserved[2];
};
static_assert(sizeof(HW_STREAM_INFORMATION) == 136);
using PHW_STREAM_INFORMATION = HW_STREAM_INFORMATION*;

struct HW_STREAM_HEADER {
    ULONG NumberOfStreams;
    ULONG SizeOfHwStreamInformation;
    ULONG NumDevPropArrayEntries;
    PKSPROPERTY_SET DevicePropertiesArray;
    ULONG NumDevEventArrayEntries;
    PKSEVENT_SET DeviceEventsArray;
    PKSTOPOLOGY Topology;
    PHW_EVENT_ROUTINE DeviceEventRoutine;
    ULONG NumDevMethodArrayEntries;
    PKSMETHOD_SET DeviceMethodsArray;
};
static_assert(sizeof(HW_STREAM_HEADER) == 72);

// The stream header, then NumberOfStreams descriptions.
struct HW_STREAM_DESCRIPTOR {
    HW_STREAM_HEADER StreamHeader;
    HW_STREAM_INFORMATION StreamInfo[1];
};
static_assert(sizeof(HW_STREAM_DESCRIPTOR) == 72 + 136);
using PHW_STREAM_DESCRIPTOR = HW_STREAM_DESCRIPTOR*;

// ---------------------------------------------------------------------------------------------
// Device start

// Resources of the device, passed with SRB_INITIALIZE_DEVICE. The minidriver answers with
// StreamDescriptorSize: the buffer size it needs for SRB_GET_STREAM_INFO.
struct PORT_CONFIGURATION_INFORMATION {
    ULONG SizeOfThisPacket;
    PVOID HwDeviceExtension;
    DEVICE_OBJECT* ClassDeviceObject;
    DEVICE_OBJECT* PhysicalDeviceObject;  // the device the class device object is attached to
    ULONG SystemIoBusNumber;
    ULONG AdapterInterfaceType;
    ULONG BusInterruptLevel;
    ULONG BusInterruptVector;
    ULONG InterruptMode;
    ULONG DmaChannel;
    ULONG NumberOfAccessRanges;
    PVOID AccessRanges;
    ULONG StreamDescriptorSize;
    IRP* Irp;
    DEVICE_OBJECT* RealPhysicalDeviceObject;  // the bottom of the device stack
    ULONG Reserved[1];
};
using PPORT_CONFIGURATION_INFORMATION = PORT_CONFIGURATION_INFORMATION*;

// ---------------------------------------------------------------------------------------------
// Clocks

enum TIME_FUNCTION : ULONG {
    TIME_GET_STREAM_TIME = 0,
    TIME_READ_ONBOARD_CLOCK = 1,
    TIME_SET_ONBOARD_CLOCK = 2,
};

struct HW_TIME_CONTEXT {
    PVOID HwDeviceExtension;
    HW_STREAM_OBJECT* HwStreamObject;
    TIME_FUNCTION Function;
    ULONGLONG Time;        // 100-ns units
    ULONGLONG SystemTime;  // the system time at which Time was taken
};

constexpr ULONG CLOCK_SUPPORT_CAN_SET_ONBOARD_CLOCK = 0x1;
constexpr ULONG CLOCK_SUPPORT_CAN_READ_ONBOARD_CLOCK = 0x2;
constexpr ULONG CLOCK_SUPPORT_CAN_RETURN_STREAM_TIME = 0x4;

struct HW_CLOCK_OBJECT {
    PHW_CLOCK_FUNCTION HwClockFunction;
    ULONG ClockSupportFlags;
    ULONG Reserved[2];
};

// ---------------------------------------------------------------------------------------------
// Stream objects

// One open stream. The class allocates it with the minidriver's per-stream extension; the
// minidriver fills in its entry points and header sizes while it handles SRB_OPEN_STREAM.
struct HW_STREAM_OBJECT {
    ULONG SizeOfThisPacket;
    ULONG StreamNumber;
    PVOID HwStreamExtension;
    PHW_RECEIVE_STREAM_DATA_SRB ReceiveDataPacket;
    PHW_RECEIVE_STREAM_CONTROL_SRB ReceiveControlPacket;
    HW_CLOCK_OBJECT HwClockObject;
    BOOLEAN Dma;
    BOOLEAN Pio;
    PVOID HwDeviceExtension;
    ULONG StreamHeaderMediaSpecific;  // bytes behind each KSSTREAM_HEADER of a data request
    ULONG StreamHeaderWorkspace;
    BOOLEAN Allocator;
    PHW_EVENT_ROUTINE HwEventRoutine;
    ULONG Reserved[2];
};

// ---------------------------------------------------------------------------------------------
// Events

struct HW_EVENT_DESCRIPTOR {
    BOOLEAN Enable;  // TRUE to enable, FALSE to disable
    KSEVENT_ENTRY* EventEntry;
    KSEVENTDATA* EventData;
    union {
        HW_STREAM_OBJECT* StreamObject;
        PVOID DeviceExtension;
    };
    ULONG EnableEventSetIndex;  // index of the set in the advertised array
    PVOID HwInstanceExtension;
    ULONG Reserved;
};

// ---------------------------------------------------------------------------------------------
// Request blocks

enum SRB_COMMAND : ULONG {
    // Stream requests.
    SRB_READ_DATA = 1,
    SRB_WRITE_DATA,
    SRB_GET_STREAM_STATE,
    SRB_SET_STREAM_STATE,
    SRB_SET_STREAM_PROPERTY,
    SRB_GET_STREAM_PROPERTY,
    SRB_OPEN_MASTER_CLOCK,
    SRB_INDICATE_MASTER_CLOCK,
    SRB_UNKNOWN_STREAM_COMMAND,
    SRB_SET_STREAM_RATE,
    SRB_PROPOSE_DATA_FORMAT,
    SRB_CLOSE_MASTER_CLOCK,
    SRB_PROPOSE_STREAM_RATE,
    SRB_SET_DATA_FORMAT,
    SRB_GET_DATA_FORMAT,
    SRB_BEGIN_FLUSH,
    SRB_END_FLUSH,

    // Device (adapter) requests.
    SRB_GET_STREAM_INFO = 0x100,
    SRB_OPEN_STREAM,
    SRB_CLOSE_STREAM,
    SRB_OPEN_DEVICE_INSTANCE,
    SRB_CLOSE_DEVICE_INSTANCE,
    SRB_GET_DEVICE_PROPERTY,
    SRB_SET_DEVICE_PROPERTY,
    SRB_INITIALIZE_DEVICE,
    SRB_CHANGE_POWER_STATE,
    SRB_UNINITIALIZE_DEVICE,
    SRB_UNKNOWN_DEVICE_COMMAND,
    SRB_PAGING_OUT_DRIVER,
    SRB_GET_DATA_INTERSECTION,
    SRB_INITIALIZATION_COMPLETE,
    SRB_SURPRISE_REMOVAL,
    SRB_DEVICE_METHOD,
    SRB_STREAM_METHOD,
    SRB_NOTIFY_IDLE_STATE,
};
static_assert(SRB_END_FLUSH == 17);
static_assert(SRB_NOTIFY_IDLE_STATE == 0x111);

// A property request as the minidriver sees it.
struct STREAM_PROPERTY_DESCRIPTOR {
    KSPROPERTY* Property;      // the identifier, followed by any instance data
    ULONG PropertySetID;       // index of the set in the advertised array
    PVOID PropertyInfo;        // the data buffer
    ULONG PropertyInputSize;   // bytes of the identifier and instance data
    ULONG PropertyOutputSize;  // bytes of the data buffer
};
using PSTREAM_PROPERTY_DESCRIPTOR = STREAM_PROPERTY_DESCRIPTOR*;

struct STREAM_DATA_INTERSECT_INFO {
    ULONG StreamNumber;
    KSDATARANGE* DataRange;  // the client's range
    PVOID DataFormatBuffer;  // where the chosen format goes
    ULONG SizeOfDataFormatBuffer;
};
using PSTREAM_DATA_INTERSECT_INFO = STREAM_DATA_INTERSECT_INFO*;

// Flags of a request block.
constexpr ULONG SRB_HW_FLAGS_DATA_TRANSFER = 0x00000001;
constexpr ULONG SRB_HW_FLAGS_STREAM_REQUEST = 0x00000002;

struct HW_STREAM_REQUEST_BLOCK {
    ULONG SizeOfThisPacket;
    SRB_COMMAND Command;
    NTSTATUS Status;
    HW_STREAM_OBJECT* StreamObject;  // stream requests and SRB_OPEN_STREAM/SRB_CLOSE_STREAM
    PVOID HwDeviceExtension;
    PVOID SRBExtension;  // PerRequestExtensionSize bytes for the minidriver
    union {
        KSSTREAM_HEADER* DataBufferArray;
        HW_STREAM_DESCRIPTOR* StreamBuffer;
        KSSTATE StreamState;
        HW_STREAM_INFORMATION* StreamInfo;
        STREAM_PROPERTY_DESCRIPTOR* PropertyInfo;
        KSDATAFORMAT* OpenFormat;
        PORT_CONFIGURATION_INFORMATION* ConfigInfo;
        HANDLE MasterClockHandle;
        DEVICE_POWER_STATE DeviceState;
        STREAM_DATA_INTERSECT_INFO* IntersectInfo;
        PVOID MethodInfo;
        LONG FilterTypeIndex;
        BOOLEAN Wake;
    } CommandData;
    ULONG NumberOfBuffers;
    ULONG TimeoutCounter;   // seconds left before HwRequestTimeoutHandler
    ULONG TimeoutOriginal;  // what TimeoutCounter is re-armed with
    HW_STREAM_REQUEST_BLOCK* NextSRB;
    IRP* Irp;  // the IRP behind the request, when there is one
    ULONG Flags;
    PVOID HwInstanceExtension;
    union {
        ULONG NumberOfBytesToTransfer;
        ULONG ActualBytesTransferred;
    };
    PVOID ScatterGatherBuffer;
    ULONG NumberOfPhysicalPages;
    ULONG NumberOfScatterGatherElements;
    ULONG Reserved[1];
};

// ---------------------------------------------------------------------------------------------
// Calls into the stream class

enum STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE : ULONG {
    ReadyForNextDeviceRequest,
    DeviceRequestComplete,       // (HW_STREAM_REQUEST_BLOCK*)
    SignalDeviceEvent,           // (KSEVENT_ENTRY*)
    SignalMultipleDeviceEvents,  // (GUID* eventSet, ULONG eventId)
    DeleteDeviceEvent,           // (KSEVENT_ENTRY*)
};

enum STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE : ULONG {
    ReadyForNextStreamDataRequest,
    ReadyForNextStreamControlRequest,
    HardwareStarved,
    StreamRequestComplete,       // (HW_STREAM_REQUEST_BLOCK*)
    SignalMultipleStreamEvents,  // (GUID* eventSet, ULONG eventId)
    SignalStreamEvent,           // (KSEVENT_ENTRY*)
    DeleteStreamEvent,           // (KSEVENT_ENTRY*)
};

// Registers a minidriver from its DriverEntry (argument1: the DRIVER_OBJECT, argument2: the
// registry path). STATUS_REVISION_MISMATCH when HwInitializationDataSize is not the size of
// HW_INITIALIZATION_DATA.
NTSTATUS StreamClassRegisterAdapter(PVOID argument1, PVOID argument2,
                                    HW_INITIALIZATION_DATA* hwInitializationData);

void StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE notificationType,
                                   PVOID hwDeviceExtension, ...);
void StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE notificationType,
                                   HW_STREAM_OBJECT* streamObject, ...);

// Reads the master clock a client indicated with SRB_INDICATE_MASTER_CLOCK.
void StreamClassQueryMasterClockSync(HANDLE masterClockHandle, HW_TIME_CONTEXT* timeContext);
