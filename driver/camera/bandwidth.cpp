#include "driver/camera/camera_callbacks.h"
#include "driver/framework/usb_configuration.h"
#include "driver/framework/video_formats.h"

namespace {

// Alternate settings of the streaming interface, by index: number, packet size, rate value.
struct AlternateSetting {
    ULONG number;
    ULONG packetSize;
    ULONG rate;
    ULONG reserved;
};
constexpr AlternateSetting kAlternateSettings[3] = {
    {0, 0, 0, 0}, {1, 768, 400000, 0}, {2, 1024, 400000, 0}};
constexpr ULONG kHighestIndex = 2;

constexpr ULONG kStillRawFrameBytes = 115200;
constexpr ULONG kCifRawFrameBytes = 921600;  // CIF and QCIF arrive as VGA frames

ULONG RawFrameBytes(const KS_DATAFORMAT_VIDEOINFOHEADER* format) {
    const KS_BITMAPINFOHEADER& bitmap = format->VideoInfoHeader.bmiHeader;
    if ((bitmap.biWidth == 352 && bitmap.biHeight == 288) ||
        (bitmap.biWidth == 176 && bitmap.biHeight == 144)) {
        return kCifRawFrameBytes;
    }
    const ULONGLONG height = static_cast<ULONGLONG>(
        bitmap.biHeight < 0 ? -static_cast<LONGLONG>(bitmap.biHeight) : bitmap.biHeight);
    return static_cast<ULONG>(
        (bitmap.biBitCount * static_cast<ULONGLONG>(static_cast<ULONG>(bitmap.biWidth)) * height +
         7) /
        8);
}

// Selects the setting named by the saved interface's alternate-setting byte, stepping down while
// the bus refuses. The zero-bandwidth setting is never chosen here, and the setting finally taken
// stays in the saved interface for the next start.
NTSTATUS SelectSteppingDown(CameraContext* context) {
    ULONG index = context->savedInterface->AlternateSetting;
    if (index > kHighestIndex) {
        index = kHighestIndex;
    }
    for (; index > 0; --index) {
        context->savedInterface->AlternateSetting =
            static_cast<UCHAR>(kAlternateSettings[index].number);
        if (NT_SUCCESS(SelectInterface(context, context->savedInterface))) {
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INSUFFICIENT_RESOURCES;
}

}  // namespace

UCHAR FirstAlternateSetting(LONG width) {
    return width <= 320 ? 1 : 2;
}

NTSTATUS AllocateBandwidth(DEVICE_OBJECT* /*busDevice*/, CameraContext* context,
                           ULONG* rawFrameBytes, KS_DATAFORMAT_VIDEOINFOHEADER* format,
                           ULONG streamNumber) {
    if (streamNumber == kStillStream) {
        *rawFrameBytes = kStillRawFrameBytes;
        return STATUS_SUCCESS;
    }
    if (context->savedInterface == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const ULONG bytes = RawFrameBytes(format);
    if (!NT_SUCCESS(SelectSteppingDown(context))) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *rawFrameBytes = bytes;
    context->rawFrameBytes = bytes;
    context->buttonState = 0;
    return STATUS_SUCCESS;
}

NTSTATUS FreeBandwidth(DEVICE_OBJECT* /*busDevice*/, CameraContext* context, ULONG streamNumber) {
    if (streamNumber == kStillStream || context->savedInterface == nullptr) {
        return STATUS_SUCCESS;
    }
    context->savedInterface->AlternateSetting = static_cast<UCHAR>(kAlternateSettings[0].number);
    return SelectInterface(context, context->savedInterface);
}

NTSTATUS SaveState(DEVICE_OBJECT* /*busDevice*/, CameraContext* /*context*/) {
    return STATUS_SUCCESS;
}

NTSTATUS RestoreState(DEVICE_OBJECT* /*busDevice*/, CameraContext* context) {
    // No video stream was ever opened: there is no format to apply, and the registers get theirs
    // when a stream opens.
    const bool formatKnown = context->openFormat.DataFormat.FormatSize != 0;
    NTSTATUS status = STATUS_SUCCESS;
    if (context->savedInterface != nullptr) {
        // The setting in force before the power-down; a bus that no longer grants its bandwidth
        // gets the next lower one, as at a stream start, and refusing them all is a failure.
        if (context->savedInterface->AlternateSetting == 0) {
            status = SelectInterface(context, context->savedInterface);
        } else {
            status = SelectSteppingDown(context);
        }
        if (formatKnown) {
            context->savedInterface->AlternateSetting =
                FirstAlternateSetting(context->openFormat.VideoInfoHeader.bmiHeader.biWidth);
        }
    }
    // The sensor configuration is written again here once the configuration store is in place.
    if (formatKnown) {
        ApplyVideoFormat(context, &context->openFormat);
    }
    return status;
}
