#include "driver/camera/camera_registers.h"
#include "driver/framework/register_access.h"
#include "driver/framework/video_formats.h"

namespace {

// Capture windows, sent to the window registers in row order: four 16-bit little-endian numbers
// each (start x, end x, start y, end y).
constexpr UCHAR kWindowTable[3][8] = {
    {0x07, 0x00, 0x88, 0x02, 0x06, 0x00, 0xE7, 0x01},
    {0x95, 0x00, 0xF6, 0x01, 0x65, 0x00, 0x86, 0x01},
    {0x05, 0x00, 0x66, 0x01, 0x05, 0x00, 0x26, 0x01},
};

struct SizeSetting {
    UCHAR sizeCode;
    ULONG formatIndex;
    ULONG windowRow;
};

// Only a decoded picture can be scaled down from a VGA frame: a Motion-JPEG client receives the
// camera's frame as it is, so the camera must send it at the format's own size.
SizeSetting SizeSettingFor(const CameraContext* context, LONG width, bool decoded) {
    const bool scaledFromVga = decoded && context->config.VGATOCIFQCIFFlag != 0;
    const bool compressedOnly = (context->sensorId & 0x08) != 0;
    const ULONG cifRow = compressedOnly ? 2 : (scaledFromVga ? 0 : 1);
    switch (width) {
        case 160:
            return {0x20, 2, 0};
        case 320:
            return {0x10, 1, 0};
        case 800:
            return {0x00, 5, 0};
        case 1280:
            return {0x00, 6, 0};
        case 352:
            return {static_cast<UCHAR>(scaledFromVga ? 0x00 : 0x40), 3, cifRow};
        case 176:
            return {static_cast<UCHAR>(scaledFromVga ? 0x00 : 0x50), 4, cifRow};
        case 640:
        default:
            return {0x00, 0, 0};
    }
}

struct OutputSetting {
    ULONG outputKind;
    UCHAR registerValue;
};

OutputSetting OutputSettingFor(const GUID& subtype) {
    if (subtype == KSDATAFORMAT_SUBTYPE_RGB24) {
        return {kOutputRgb24, 0x00};
    }
    if (subtype == KSDATAFORMAT_SUBTYPE_RGB565) {
        return {kOutputRgb565, 0x0C};
    }
    if (subtype == KSDATAFORMAT_SUBTYPE_UYVY) {
        return {kOutputUyvy, 0x17};
    }
    return {kOutputMjpg, 0x00};
}

}  // namespace

void ApplyVideoFormat(CameraContext* context, const KS_DATAFORMAT_VIDEOINFOHEADER* format) {
    const OutputSetting output = OutputSettingFor(format->DataFormat.SubFormat);
    const SizeSetting size = SizeSettingFor(context, format->VideoInfoHeader.bmiHeader.biWidth,
                                            output.outputKind == kOutputRgb24);
    context->formatIndex = size.formatIndex;

    const UCHAR sizePairs[] = {kRegSizeCode, size.sizeCode, 0x0D, 0x60, 0x0E, 0x80};
    if (NT_SUCCESS(WriteRegisterBlock(context, sizePairs, 3))) {
        UCHAR windowPairs[16];
        for (UCHAR i = 0; i < 8; ++i) {
            windowPairs[2 * i] = static_cast<UCHAR>(kRegWindowTable + i);
            windowPairs[2 * i + 1] = kWindowTable[size.windowRow][i];
        }
        WriteRegisterBlock(context, windowPairs, 8);
    }

    context->outputKind = output.outputKind;
    UCHAR value = output.registerValue;
    RegisterAccess(context, 0, kRegOutputFormat, &value, 0);
}
