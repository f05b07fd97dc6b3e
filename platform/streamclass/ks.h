// Kernel-streaming layouts shared by the stream class, its minidrivers and their clients:
// identifiers of property, event and method requests, data formats and ranges, stream headers,
// pin descriptions, topology, allocator framing and the tables through which a minidriver
// advertises its property, event and method sets. Sizes are those of the 64-bit platform.
#pragma once

#include "platform/kernel/pool.h"
#include "platform/kernel/types.h"

// ---------------------------------------------------------------------------------------------
// Request identifiers

// Names a property, event or method request: the set, the item in the set and the request kind.
// Eight-byte aligned, as a 64-bit member follows it in several request records.
struct alignas(8) KSIDENTIFIER {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
static_assert(sizeof(KSIDENTIFIER) == 24);

using KSPROPERTY = KSIDENTIFIER;
using KSEVENT = KSIDENTIFIER;
using KSMETHOD = KSIDENTIFIER;
using KSPIN_MEDIUM = KSIDENTIFIER;
using PKSPROPERTY = KSPROPERTY*;

// Kinds of property request (KSPROPERTY Flags).
constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
constexpr ULONG KSPROPERTY_TYPE_SETSUPPORT = 0x00000100;
constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
constexpr ULONG KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

// Kinds of event request (KSEVENT Flags).
constexpr ULONG KSEVENT_TYPE_ENABLE = 0x00000001;
constexpr ULONG KSEVENT_TYPE_BASICSUPPORT = 0x00000200;

// ---------------------------------------------------------------------------------------------
// Data formats and ranges

// Header of every data format and data range; FormatSize counts the whole record, including
// the format-specific part that follows.
struct alignas(8) KSDATAFORMAT {
    ULONG FormatSize;
    ULONG Flags;
    ULONG SampleSize;
    ULONG Reserved;
    GUID MajorFormat;
    GUID SubFormat;
    GUID Specifier;
};
static_assert(sizeof(KSDATAFORMAT) == 64);

using KSDATARANGE = KSDATAFORMAT;
using PKSDATAFORMAT = KSDATAFORMAT*;
using PKSDATARANGE = KSDATARANGE*;

constexpr ULONG KSDATAFORMAT_ATTRIBUTES = 0x00000002;
constexpr ULONG KSDATARANGE_ATTRIBUTES = 0x00000002;

// ---------------------------------------------------------------------------------------------
// Stream headers

struct KSTIME {
    LONGLONG Time;  // in units of Numerator / Denominator of 100 ns
    ULONG Numerator;
    ULONG Denominator;
};
static_assert(sizeof(KSTIME) == 16);

// Describes one buffer of a read or write. Media-specific data (for video, KS_FRAME_INFO) follow
// the header directly when the stream asks for them.
struct KSSTREAM_HEADER {
    ULONG Size;  // of this header and the media-specific data after it
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    ULONG FrameExtent;  // bytes available at Data
    ULONG DataUsed;     // bytes of valid data at Data
    PVOID Data;
    ULONG OptionsFlags;
    ULONG Reserved;
};
static_assert(sizeof(KSSTREAM_HEADER) == 56);

constexpr ULONG KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT = 0x00000001;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_PREROLL = 0x00000002;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY = 0x00000004;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TYPECHANGED = 0x00000008;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEVALID = 0x00000010;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY = 0x00000040;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DURATIONVALID = 0x00000100;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM = 0x00000200;

// ---------------------------------------------------------------------------------------------
// Pins and topology

enum KSSTATE : ULONG {
    KSSTATE_STOP = 0,
    KSSTATE_ACQUIRE = 1,
    KSSTATE_PAUSE = 2,
    KSSTATE_RUN = 3,
};

enum KSPIN_DATAFLOW : ULONG {
    KSPIN_DATAFLOW_IN = 1,
    KSPIN_DATAFLOW_OUT = 2,
};

struct KSTOPOLOGY_CONNECTION {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
};
static_assert(sizeof(KSTOPOLOGY_CONNECTION) == 16);

// The filter's categories and its internal nodes and connections.
struct KSTOPOLOGY {
    ULONG CategoriesCount;
    const GUID* Categories;
    ULONG TopologyNodesCount;
    const GUID* TopologyNodes;
    ULONG TopologyConnectionsCount;
    const KSTOPOLOGY_CONNECTION* TopologyConnections;
    const GUID* TopologyNodesNames;
    ULONG Reserved;
};
static_assert(sizeof(KSTOPOLOGY) == 64);
using PKSTOPOLOGY = KSTOPOLOGY*;

// How a pin wants its buffers allocated.
struct KSALLOCATOR_FRAMING {
    union {
        ULONG OptionsFlags;
        ULONG RequirementsFlags;
    };
    POOL_TYPE PoolType;
    ULONG Frames;
    ULONG FrameSize;
    ULONG FileAlignment;
    ULONG Reserved;
};
static_assert(sizeof(KSALLOCATOR_FRAMING) == 24);

constexpr ULONG KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER = 0x00000001;
constexpr ULONG KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY = 0x00000002;
constexpr ULONG KSALLOCATOR_REQUIREMENTF_FRAME_INTEGRITY = 0x00000004;
constexpr ULONG KSALLOCATOR_REQUIREMENTF_MUST_ALLOCATE = 0x00000008;
constexpr ULONG KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY = 0x80000000;

// Items of the connection property set.
constexpr ULONG KSPROPERTY_CONNECTION_STATE = 0;
constexpr ULONG KSPROPERTY_CONNECTION_PRIORITY = 1;
constexpr ULONG KSPROPERTY_CONNECTION_DATAFORMAT = 2;
constexpr ULONG KSPROPERTY_CONNECTION_ALLOCATORFRAMING = 3;
constexpr ULONG KSPROPERTY_CONNECTION_PROPOSEDATAFORMAT = 4;

// ---------------------------------------------------------------------------------------------
// Property sets advertised by a minidriver

struct KSPROPERTY_MEMBERSHEADER {
    ULONG MembersFlags;  // KSPROPERTY_MEMBER_RANGES, _STEPPEDRANGES or _VALUES
    ULONG MembersSize;   // bytes of one member
    ULONG MembersCount;
    ULONG Flags;  // KSPROPERTY_MEMBER_FLAG_DEFAULT: the members are the default value
};
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16);

constexpr ULONG KSPROPERTY_MEMBER_RANGES = 0x00000001;
constexpr ULONG KSPROPERTY_MEMBER_STEPPEDRANGES = 0x00000002;
constexpr ULONG KSPROPERTY_MEMBER_VALUES = 0x00000003;
constexpr ULONG KSPROPERTY_MEMBER_FLAG_DEFAULT = 0x00000001;

struct KSPROPERTY_MEMBERSLIST {
    KSPROPERTY_MEMBERSHEADER MembersHeader;
    const void* Members;
};
static_assert(sizeof(KSPROPERTY_MEMBERSLIST) == 24);

struct KSPROPERTY_BOUNDS_LONG {
    LONG SignedMinimum;
    LONG SignedMaximum;
};
static_assert(sizeof(KSPROPERTY_BOUNDS_LONG) == 8);

struct KSPROPERTY_STEPPING_LONG {
    ULONG SteppingDelta;
    ULONG Reserved;
    KSPROPERTY_BOUNDS_LONG Bounds;
};
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16);

// The value type and the lists of ranges, steps and defaults of one property item.
struct KSPROPERTY_VALUES {
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    const KSPROPERTY_MEMBERSLIST* MembersList;
};
static_assert(sizeof(KSPROPERTY_VALUES) == 40);

// Answer to a basic-support request: this header, then for each members list its header and
// its members.
struct KSPROPERTY_DESCRIPTION {
    ULONG AccessFlags;      // KSPROPERTY_TYPE_GET and/or KSPROPERTY_TYPE_SET
    ULONG DescriptionSize;  // bytes of the whole description
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    ULONG Reserved;
};
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40);

// One item of a property set. A handler field that is not null marks the direction as supported;
// the stream class never calls it (requests reach the minidriver as request blocks).
struct KSPROPERTY_ITEM {
    ULONG PropertyId;
    PVOID GetPropertyHandler;
    ULONG MinProperty;  // bytes of the property part (identifier and instance data)
    ULONG MinData;      // bytes of the data part
    PVOID SetPropertyHandler;
    const KSPROPERTY_VALUES* Values;
    ULONG RelationsCount;
    const KSPROPERTY* Relations;
    PVOID SupportHandler;
    ULONG SerializedSize;
};
static_assert(sizeof(KSPROPERTY_ITEM) == 72);

struct KSPROPERTY_SET {
    const GUID* Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM* PropertyItem;
    ULONG FastIoCount;
    const void* FastIoTable;
};
static_assert(sizeof(KSPROPERTY_SET) == 40);
using PKSPROPERTY_SET = KSPROPERTY_SET*;

// ---------------------------------------------------------------------------------------------
// Event sets

struct KSEVENT_ITEM {
    ULONG EventId;
    ULONG DataInput;       // minimum bytes of the client's event data
    ULONG ExtraEntryData;  // bytes the minidriver keeps behind each KSEVENT_ENTRY
    PVOID AddHandler;
    PVOID RemoveHandler;
    PVOID SupportHandler;
};
static_assert(sizeof(KSEVENT_ITEM) == 40);

struct KSEVENT_SET {
    const GUID* Set;
    ULONG EventsCount;
    const KSEVENT_ITEM* EventItem;
};
static_assert(sizeof(KSEVENT_SET) == 24);
using PKSEVENT_SET = KSEVENT_SET*;

// How the client wants to be told (KSEVENTDATA NotificationType).
constexpr ULONG KSEVENTF_EVENT_HANDLE = 0x00000001;
constexpr ULONG KSEVENTF_SEMAPHORE_HANDLE = 0x00000002;

struct KSEVENT_HANDLE_DATA {
    HANDLE Event;
    ULONG_PTR Reserved[2];
};

struct KSSEMAPHORE_HANDLE_DATA {
    HANDLE Semaphore;
    ULONG Reserved;
    LONG Adjustment;
};

// The client's part of an event enable request.
struct KSEVENTDATA {
    ULONG NotificationType;
    union {
        KSEVENT_HANDLE_DATA EventHandle;
        KSSEMAPHORE_HANDLE_DATA SemaphoreHandle;
    };
};
static_assert(sizeof(KSEVENTDATA) == 32);

// One enabled event, owned by the stream class. ExtraEntryData bytes of the item follow it.
struct KSEVENT_ENTRY {
    LIST_ENTRY ListEntry;
    PVOID Object;
    PVOID DpcItem;
    KSEVENTDATA* EventData;
    ULONG NotificationType;
    const KSEVENT_SET* EventSet;
    const KSEVENT_ITEM* EventItem;
    PVOID FileObject;
    ULONG SemaphoreAdjustment;
    ULONG Reserved;
    ULONG Flags;
};
using PKSEVENT_ENTRY = KSEVENT_ENTRY*;

// ---------------------------------------------------------------------------------------------
// Method sets

struct KSMETHOD_ITEM {
    ULONG MethodId;
    PVOID MethodHandler;
    ULONG MinMethod;
    ULONG MinData;
    PVOID SupportHandler;
    ULONG Flags;
};

struct KSMETHOD_SET {
    const GUID* Set;
    ULONG MethodsCount;
    const KSMETHOD_ITEM* MethodItem;
    ULONG FastIoCount;
    const void* FastIoTable;
};
using PKSMETHOD_SET = KSMETHOD_SET*;

// ---------------------------------------------------------------------------------------------
// Identifiers

inline constexpr GUID KSMEDIUMSETID_Standard = {
    0x4747B320, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSPROPSETID_Connection = {
    0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSPROPTYPESETID_General = {
    0x97E99BA0, 0xBDEA, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSCATEGORY_CAPTURE = {
    0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
