/*
 * Turns one assembled camera frame into the client's picture according to the context's output
 * kind. Raw kinds are copied. The compressed kind is copied as it is, or behind a header built
 * here. The decoded kind is decoded with the low 7 bits of nJpegFlag as options. CIF and QCIF made
 * from 640 x 480 frames decode into the scratch picture and are then downscaled into the client
 * buffer. The upscaled formats decode 640 x 480 into the start of the buffer and need
 * FinishDecodedPicture afterwards to reach their size.
 */
#include "driver/pipeline/convert_frame.h"

#include <algorithm>
#include <cstring>

#include "driver/camera/camera_context.h"
#include "driver/pipeline/jpeg_decode.h"
#include "driver/pipeline/mjpeg_header.h"
#include "driver/pipeline/resample.h"

namespace {

constexpr ULONG kIndexCif = 3;
constexpr ULONG kIndexQcif = 4;
constexpr ULONG kIndexSvga = 5;
constexpr ULONG kIndexDoubleVga = 6;
constexpr ULONG kDecodeOptionMask = 0x7F;

// Indexed by format index; the two upscaled formats list 640 x 480, the size decoded before
// FinishDecodedPicture enlarges it.
constexpr PictureSize kPictureSizes[] = {{640, 480}, {320, 240}, {160, 120}, {352, 288},
                                         {176, 144}, {640, 480}, {640, 480}};

// CIF and QCIF go through the 640 x 480 scratch picture only while VGATOCIFQCIFFlag is set;
// otherwise the frame is decoded straight into the client buffer.
bool ScaledFromVga(const CameraContext* context) {
    return (context->formatIndex == kIndexCif || context->formatIndex == kIndexQcif) &&
           context->config.VGATOCIFQCIFFlag != 0;
}

bool UpscaledFromVga(const CameraContext* context) {
    return context->formatIndex == kIndexSvga || context->formatIndex == kIndexDoubleVga;
}

// Earlier frames and unused pool lie behind the frame in the raw buffer: the client gets zeros
// there instead.
ULONG CopyFrame(UCHAR* destination, ULONG destinationLength, const RawFrame& frame) {
    // Example: a 1000-byte destination, an 800-byte raw buffer and 500 frame bytes copy 500 bytes,
    // zero the next 300 and return 800; frame bytes beyond the raw buffer are never read.
    const ULONG count = std::min(destinationLength, frame.bufferSize);
    const ULONG copied = std::min(count, frame.frameBytes);
    std::memcpy(destination, frame.buffer, copied);
    std::memset(destination + copied, 0, count - copied);
    return count;
}

NTSTATUS CompressedFrame(CameraContext* context, UCHAR* destination, ULONG destinationLength,
                         const RawFrame& frame, ULONG* outLength) {
    if (context->addHeader == 0) {
        *outLength = CopyFrame(destination, destinationLength, frame);
        return STATUS_SUCCESS;
    }
    // The 638-byte header must fit, or nothing is written; the copy then gets only the space
    // behind it, so the reported length never exceeds destinationLength.
    if (destinationLength < kMjpegHeaderBytes) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    BuildMjpegHeader(destination, context->formatIndex, frame.quality);
    *outLength = kMjpegHeaderBytes + CopyFrame(destination + kMjpegHeaderBytes,
                                               destinationLength - kMjpegHeaderBytes, frame);
    return STATUS_SUCCESS;
}

NTSTATUS DecodedFrame(CameraContext* context, UCHAR* destination, ULONG destinationLength,
                      const RawFrame& frame, ULONG* outLength) {
    // The tuning item may change the flag while frames are decoded.
    const ULONG options =
        SharedField(context->config.nJpegFlag).load(std::memory_order_relaxed) & kDecodeOptionMask;
    if (!ScaledFromVga(context)) {
        // The upscaled formats decode a 640 x 480 frame into the start of the buffer and read
        // exactly that back: a larger frame is refused rather than misread.
        const ULONG capacity = UpscaledFromVga(context)
                                   ? std::min(destinationLength, kVgaPictureBytes)
                                   : destinationLength;
        // Success reports the whole destination length, whatever size the decoded picture has.
        if (DecodeJpegFrame(destination, capacity, frame.buffer, frame.bufferSize, options) == 0) {
            return STATUS_UNSUCCESSFUL;
        }
        *outLength = destinationLength;
        return STATUS_SUCCESS;
    }
    // Without its scratch picture (no memory at start-up) the device cannot make these sizes.
    if (context->scratchPicture == nullptr ||
        DecodeJpegFrame(context->scratchPicture, kVgaPictureBytes, frame.buffer, frame.bufferSize,
                        options) == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    // Any scaled format other than CIF is QCIF here.
    const bool scaled =
        context->formatIndex == kIndexCif
            ? DownscaleVgaToCif(context->scratchPicture, destination, destinationLength)
            : DownscaleVgaToQcif(context->scratchPicture, destination, destinationLength);
    if (!scaled) {
        return STATUS_UNSUCCESSFUL;
    }
    *outLength = destinationLength;
    return STATUS_SUCCESS;
}

}  // namespace

// Out-of-range indexes fall back to the first entry, 640 x 480.
PictureSize DecodedPictureSize(const CameraContext* context) {
    return context->formatIndex < std::size(kPictureSizes) ? kPictureSizes[context->formatIndex]
                                                           : kPictureSizes[0];
}

NTSTATUS ConvertRawFrame(CameraContext* context, UCHAR* destination, ULONG destinationLength,
                         const RawFrame& frame, ULONG* outLength) {
    switch (context->outputKind) {
        case kOutputRgb565:
        case kOutputUyvy:
            *outLength = CopyFrame(destination, destinationLength, frame);
            return STATUS_SUCCESS;
        case kOutputMjpg:
            return CompressedFrame(context, destination, destinationLength, frame, outLength);
        case kOutputRgb24:
            return DecodedFrame(context, destination, destinationLength, frame, outLength);
        // Any other output kind is passed over: success, with *outLength untouched.
        default:
            return STATUS_SUCCESS;
    }
}

// Works in place on the picture ConvertRawFrame left in the buffer; formats without an upscale
// have nothing left to do.
bool FinishDecodedPicture(CameraContext* context, UCHAR* destination, ULONG destinationLength) {
    switch (context->formatIndex) {
        case kIndexSvga:
            return UpscaleVgaToSvga(destination, destinationLength);
        case kIndexDoubleVga:
            return DoubleVga(destination, destinationLength);
        default:
            return true;
    }
}
