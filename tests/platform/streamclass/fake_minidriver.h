// A small scripted minidriver for the stream class tests: two output pins (capture and still),
// a device property set pair, one device event set, and reads that the test completes or lets
// the port cancel. Tests change Script() before loading it and read Log() afterwards.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/streamclass/ksmedia.h"
#include "platform/streamclass/strmini.h"

namespace fake {

// A private property set of the fake: item 0 get/set (4 bytes), item 1 get only with 8 bytes of
// instance data (echoed back), item 2 set only with an AddressedReply: the fake fills the buffer
// it names by address with bytes counting down from item 0's value.
inline constexpr GUID kPrivateSet = {
    0x5F1E0001, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
struct AddressedReply {
    ULONG length;
    ULONG unused;
    void* buffer;
};
// The interface the fake answers to IRP_MN_QUERY_INTERFACE.
inline constexpr GUID kInterface = {
    0x5F1E0002, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr USHORT kInterfaceVersion = 0x100;

constexpr ULONG kDeviceExtensionSize = 512;
constexpr ULONG kPerRequestExtensionSize = 48;
constexpr ULONG kPerStreamExtensionSize = 96;
constexpr ULONG kStreamCount = 2;
constexpr ULONG kDescriptorSize =
    sizeof(HW_STREAM_HEADER) + kStreamCount * sizeof(HW_STREAM_INFORMATION);

// Lives in the port's device extension: plain, valid when zeroed.
struct DeviceExtension {
    LONG brightness;
    ULONG value0;
    LONG eventsEnabled;
};

struct Script {
    ULONG initializationDataSize = sizeof(HW_INITIALIZATION_DATA);
    NTSTATUS initializeStatus = STATUS_SUCCESS;
    NTSTATUS streamInfoStatus = STATUS_SUCCESS;
    NTSTATUS openStatus = STATUS_SUCCESS;
    // At SRB_INITIALIZATION_COMPLETE the fake queries kInterface from its own class device object.
    bool queryInterfaceAtInitComplete = false;
    // Surprise removal cancels the reads the fake holds.
    bool cancelReadsOnRemoval = true;
    // The cancel routine completes a held read.
    bool honourCancel = true;
    // Runs first for every adapter request; returns true when it took the request over (and
    // then completes it itself, or not).
    std::function<bool(HW_STREAM_REQUEST_BLOCK*)> adapterHook;
};

struct PropertyCall {
    SRB_COMMAND command;
    ULONG setIndex;
    ULONG id;
    ULONG inputSize;
    ULONG outputSize;
};

struct EventCall {
    bool enable;
    ULONG setIndex;
    PVOID deviceExtension;
    bool entryHasEventData;
};

struct Log {
    std::vector<SRB_COMMAND> adapter;
    std::vector<SRB_COMMAND> control;
    PORT_CONFIGURATION_INFORMATION config{};
    bool extensionWasZero = false;
    bool srbExtensionPresent = false;
    ULONG streamInfoBufferSize = 0;
    bool streamInfoBufferWasZero = false;
    std::vector<PropertyCall> properties;
    std::vector<std::uint8_t> openFormat;
    bool streamExtensionWasZero = false;
    ULONG openedStream = 0;
    DEVICE_POWER_STATE powerState = PowerDeviceUnspecified;
    std::vector<EventCall> events;
    ULONG cancels = 0;
    NTSTATUS queryInterfaceStatus = STATUS_PENDING;
    INTERFACE queriedInterface{};
    ULONG announcedExtendedHeader = 0;
    HANDLE masterClock = nullptr;
    std::u16string registryPath;
};

// Resets the script and the log and forgets held reads.
void Reset();
Script& GetScript();
// A copy of the log, taken under the fake's lock.
Log GetLog();

NTSTATUS DriverEntry(DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath);

// The fake's data ranges of `pin`.
std::vector<const KS_DATARANGE_VIDEO*> Ranges(ULONG pin);

// Completes an adapter request as the fake's handler would have.
void HandleAdapterRequest(HW_STREAM_REQUEST_BLOCK* srb);
void CompleteDeviceRequest(HW_STREAM_REQUEST_BLOCK* srb, NTSTATUS status);

// Reads the fake holds until the test completes them: the oldest, taken from the fake.
HW_STREAM_REQUEST_BLOCK* WaitForRead(std::chrono::milliseconds timeout);
// Waits until the fake holds `count` reads, leaving them there.
bool WaitForReadsHeld(size_t count, std::chrono::milliseconds timeout);
// Fills the read's buffer with `bytes` bytes of `fill`, stamps it and completes it.
void CompleteRead(HW_STREAM_REQUEST_BLOCK* srb, ULONG bytes, std::uint8_t fill, LONGLONG time);

// The button: signals the still-image event set as the real driver does.
void SignalButton(PVOID hwDeviceExtension);
// Asks the stream class for the master clock the stream was given.
LONGLONG QueryMasterClock(HANDLE clock);

}  // namespace fake
