// The camera layer's record, directly behind the framework's in the device extension. Fields are
// grouped by the part of the driver that owns them.
#pragma once

#include "driver/framework/framework_interface.h"
#include "driver/sensor/configuration.h"
#include "driver/sensor/sensor_module.h"
#include "platform/kernel/kernel.h"
#include "platform/streamclass/ksmedia.h"
#include "platform/usb/usb.h"

constexpr ULONG kCameraSignatureSize = 20;
constexpr ULONG kMaxFormatsPerPin = 16;

// Output kinds of an opened format, as the picture path produces them.
constexpr ULONG kOutputRgb565 = 1;
constexpr ULONG kOutputMjpg = 4;
constexpr ULONG kOutputRgb24 = 6;
constexpr ULONG kOutputUyvy = 7;

struct CameraContext {
    CHAR signature[4];  // "KVNT" once configured
    ULONG signatureSize;
    USBD_INTERFACE_INFORMATION*
        savedInterface;  // its alternate-setting byte holds the index to try next
    KS_DATAFORMAT_VIDEOINFOHEADER openFormat;
    ULONG streamCount;

    // Frame assembly.
    UCHAR buttonState;
    UCHAR frameToggle;
    ULONG frameBytes;
    ULONG frameSequence;
    ULONG expectedFrameBytes;
    UCHAR statusBlock[53];
    UCHAR statistics[29];
    UCHAR quality;
    UCHAR eventFlags;

    // Identity.
    UCHAR chipId;    // camera register 0x06
    UCHAR sensorId;  // low nibble of camera register 0x07
    USHORT productId;
    DEVICE_OBJECT* classDeviceCopy;
    DEVICE_OBJECT* physicalDeviceCopy;

    // Streaming.
    UCHAR addHeader;
    UCHAR running;
    ULONG rawFrameBytes;
    ULONG formatIndex;
    ULONG outputKind;

    // The still-image device interface.
    UNICODE_STRING deviceInterfaceName;
    UCHAR deviceInterfaceOn;

    FrameworkInterface frameworkInterface;
    UCHAR* scratchPicture;
    KTIMER buttonTimer;

    // The button counter in the registry.
    UCHAR notificationKeyOpen;
    HANDLE notificationKey;
    UNICODE_STRING notificationName;
    ULONG notificationCounter;

    // Formats each pin offers, built at every device start from this device's registers.
    const KSDATAFORMAT* formatList[2][kMaxFormatsPerPin];
    ULONG formatCount[2];

    // Configuration.
    ULONG configState;       // kBlockLoaded, kSettingsLoaded
    UCHAR skipFirstMonitor;  // the one-shot flag that skips the first monitor preset
    UCHAR streamOpenMark;    // the video stream has been opened since start-up
    SensorConfiguration config;
    ULONG settings[18];         // the user settings, Mirror .. Bulb
    UCHAR shadowRegisters[13];  // copies of the mirrored bridge registers (shadow_registers.h)
    UCHAR sensorBusCommand;     // I2c[2]: the bridge's serial-bus command byte
    UCHAR effectActive;         // an image effect other than Normal is on
    UCHAR topIndex;             // the exposure loop's top index for the current OpMode
    const WCHAR* sensorName;    // "DefaultConfig\" subkey of the detected sensor (variant aware)

    // White balance: what the settings need of it until the loop arrives.
    ULONG whiteBalanceMode;  // 1: the bridge balances
    ULONG whiteBalanceTarget[3];

    // The installed sensor module (all zero: none, the defaults run).
    SensorModuleSlots sensorModule;
    UCHAR moduleCode;
    SensorModuleState* moduleState;  // present while capture runs
};
