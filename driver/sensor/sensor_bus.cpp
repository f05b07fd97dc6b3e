/*
 * Reaches sensor registers through the bridge's serial-bus master registers. Writes go to the
 * address last stored in 0x61 by SelectSensorAddress or by a read: they set register and data,
 * write the command with the busy bit last, then poll until the bit clears. Reads store the
 * address themselves, issue a probe read command and fetch the data registers.
 */
#include "driver/sensor/sensor_bus.h"

#include "driver/framework/register_access.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr UCHAR kBusy = 0x01;
constexpr ULONG kBusyPolls = 5;

// Up to five reads of the command register, returning at the first successful read with bit 0
// clear. A failed read counts as a poll, and the wait follows every unfinished poll, the fifth
// included: with waitMs 10, a sensor that stays busy costs 50 ms.
void PollBusy(CameraContext* context, ULONG waitMs) {
    for (ULONG poll = 0; poll < kBusyPolls; ++poll) {
        UCHAR state = 0;
        if (NT_SUCCESS(RegisterAccess(context, 0, kBusCommand, &state, 1)) &&
            (state & kBusy) == 0) {
            return;
        }
        if (waitMs != 0) {
            SensorDelay(waitMs);
        }
    }
}

}  // namespace

void SensorDelay(ULONG milliseconds) {
    LARGE_INTEGER interval;
    // Negative means relative, in 100 ns units: 10 ms becomes -100000.
    interval.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

NTSTATUS SelectSensorAddress(CameraContext* context, UCHAR address) {
    UCHAR value = address;
    return RegisterAccess(context, 0, kBusAddress, &value, 0);
}

NTSTATUS WriteSensor16(CameraContext* context, UCHAR command, UCHAR reg, USHORT value,
                       ULONG pollWaitMs) {
    // The command pair is last so the data is in place before the busy bit sets the transfer
    // going; 0x1234 goes out as 0x34 to 0x63 and 0x12 to 0x64.
    const UCHAR pairs[] = {kBusRegister, reg,
                           kBusDataLow,  static_cast<UCHAR>(value & 0xFF),
                           kBusDataHigh, static_cast<UCHAR>(value >> 8),
                           kBusCommand,  static_cast<UCHAR>(command | kBusy)};
    const NTSTATUS status = WriteRegisterBlock(context, pairs, 4);
    if (NT_SUCCESS(status)) {
        PollBusy(context, pollWaitMs);
    }
    return status;
}

NTSTATUS WriteSensor8(CameraContext* context, UCHAR command, UCHAR reg, UCHAR value,
                      ULONG pollWaitMs) {
    // The single data byte goes through the high data register, 0x64.
    const UCHAR pairs[] = {kBusRegister, reg,         kBusDataHigh,
                           value,        kBusCommand, static_cast<UCHAR>(command | kBusy)};
    const NTSTATUS status = WriteRegisterBlock(context, pairs, 3);
    if (NT_SUCCESS(status)) {
        PollBusy(context, pollWaitMs);
    }
    return status;
}

NTSTATUS ReadSensor16(CameraContext* context, UCHAR address, UCHAR reg, USHORT* value) {
    // Writing the address here also leaves it in 0x61 for the writes that follow.
    const UCHAR pairs[] = {kBusAddress, address, kBusRegister, reg, kBusCommand, kProbeRead16};
    NTSTATUS status = WriteRegisterBlock(context, pairs, 3);
    UCHAR state = 0;
    UCHAR low = 0;
    UCHAR high = 0;
    if (NT_SUCCESS(status)) {
        status = RegisterAccess(context, 0, kBusCommand, &state, 1);
    }
    // The command register is read once, with no busy poll, and must hold kRead16Done, which is
    // the read command 0x0F with bit 0 cleared; *value is written only when every step succeeds.
    if (NT_SUCCESS(status) && state != kRead16Done) {
        status = STATUS_DEVICE_DATA_ERROR;
    }
    if (NT_SUCCESS(status)) {
        status = RegisterAccess(context, 0, kBusDataLow, &low, 1);
    }
    if (NT_SUCCESS(status)) {
        status = RegisterAccess(context, 0, kBusDataHigh, &high, 1);
    }
    if (NT_SUCCESS(status)) {
        *value = static_cast<USHORT>(low | (high << 8));
    }
    return status;
}

NTSTATUS ReadSensor8(CameraContext* context, UCHAR address, UCHAR reg, UCHAR* value) {
    const UCHAR pairs[] = {kBusAddress, address, kBusRegister, reg, kBusCommand, kProbeRead8};
    NTSTATUS status = WriteRegisterBlock(context, pairs, 3);
    UCHAR state = 0;
    if (NT_SUCCESS(status)) {
        status = RegisterAccess(context, 0, kBusCommand, &state, 1);
    }
    if (NT_SUCCESS(status)) {
        status = RegisterAccess(context, 0, kBusDataLow, value, 1);
    }
    return status;
}
