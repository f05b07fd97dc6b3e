// Sensor registers, reached through the bridge's serial-bus master: register 0x61 holds the
// sensor's bus address, 0x62 the sensor register, 0x63/0x64 the data (low, high), and 0x60 the
// command (bit 0: busy / go).
#pragma once

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

struct CameraContext;

constexpr UCHAR kBusCommand = 0x60;
constexpr UCHAR kBusAddress = 0x61;
constexpr UCHAR kBusRegister = 0x62;
constexpr UCHAR kBusDataLow = 0x63;
constexpr UCHAR kBusDataHigh = 0x64;

// Command bytes used before the configuration supplies the sensor's own.
constexpr UCHAR kProbeWrite16 = 0x0D;
constexpr UCHAR kProbeWrite8 = 0x05;
constexpr UCHAR kProbeRead16 = 0x0F;
constexpr UCHAR kProbeRead8 = 0x07;
constexpr UCHAR kRead16Done = 0x0E;

// One write with the given command byte (bit 0 is added), followed by the busy poll. A busy bit
// still set after five reads is ignored. `pollWaitMs` (0: none) is waited between polls.
NTSTATUS WriteSensor16(CameraContext* context, UCHAR command, UCHAR reg, USHORT value,
                       ULONG pollWaitMs = 0);
NTSTATUS WriteSensor8(CameraContext* context, UCHAR command, UCHAR reg, UCHAR value,
                      ULONG pollWaitMs = 0);

// Reads a sensor register at bus address `address`. A 16-bit read counts only when the bus
// master reports it done (STATUS_DEVICE_DATA_ERROR otherwise).
NTSTATUS ReadSensor16(CameraContext* context, UCHAR address, UCHAR reg, USHORT* value);
NTSTATUS ReadSensor8(CameraContext* context, UCHAR address, UCHAR reg, UCHAR* value);

// Sets the bus address the following writes go to.
NTSTATUS SelectSensorAddress(CameraContext* context, UCHAR address);

// Waits `milliseconds` through the kernel's clock.
void SensorDelay(ULONG milliseconds);
