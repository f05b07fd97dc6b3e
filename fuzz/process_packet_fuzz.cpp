// Packet sequences through the camera's frame assembly, as the packet walk feeds them, and each
// finished frame through frame processing. The input is a list of packets, each
//   length (2 bytes), control byte, then `length` bytes of packet data;
// control bit 0: the bus reports an error, bit 1: no read is waiting for this packet. The first
// input byte chooses the output kind and format of the frames. Nothing may read or write outside
// the packet, the raw buffer or the client's picture (all sized exactly).
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/camera/camera_callbacks.h"
#include "driver/camera/camera_frame_context.h"
#include "driver/pipeline/process_raw_frame.h"

namespace {

constexpr ULONG kRawFrameSize = 4096;

struct Read {
    CameraFrameContext frame{};
    std::vector<UCHAR> raw = std::vector<UCHAR>(kRawFrameSize);
    ULONG filled = 0;
    bool dropped = false;
};

void Finish(CameraContext* context, Read& read, ULONG pictureSize) {
    std::vector<UCHAR> picture(pictureSize);
    ULONG bytes = read.filled;
    const NTSTATUS status =
        ProcessRawFrame(nullptr, context, &read.frame, picture.data(), pictureSize, read.raw.data(),
                        kRawFrameSize, 1, &bytes, read.filled, 0);
    if (NT_SUCCESS(status) ? bytes > pictureSize : bytes != 0) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    auto extension = std::make_unique<DeviceExtension>();
    std::memset(static_cast<void*>(extension.get()), 0, sizeof(DeviceExtension));
    CameraContext* context = &extension->camera;
    constexpr ULONG kKinds[] = {kOutputRgb24, kOutputMjpg, kOutputRgb565, 0};
    context->outputKind = kKinds[data[0] & 3];
    context->addHeader = (data[0] >> 2) & 1;
    context->formatIndex = (data[0] >> 3) % 3 == 0 ? 4 : 2;
    const ULONG pictureSize = context->formatIndex == 4 ? 176 * 144 * 3 : 160 * 120 * 3;
    ++data;
    --size;

    std::unique_ptr<Read> current;
    while (size >= 3) {
        const ULONG length = std::min<std::size_t>(data[0] | (data[1] << 8), size - 3);
        const UCHAR control = data[2];
        std::vector<UCHAR> packet(data + 3, data + 3 + length);
        data += 3 + length;
        size -= 3 + length;

        const bool noRead = (control & 2) != 0;
        USBD_ISO_PACKET_DESCRIPTOR descriptor{0, length,
                                              (control & 1) != 0 ? USBD_STATUS_STALL_PID : 0};
        BOOLEAN frameIsNew = 0;
        ULONG packetFlags = 0;
        ULONG dataOffset = 0;
        CameraFrameContext* frameContext =
            current != nullptr && !noRead ? &current->frame : nullptr;
        const ULONG n = ProcessPacket(nullptr, context, frameContext, nullptr, nullptr, &descriptor,
                                      packet.data(), &frameIsNew, &packetFlags, &dataOffset);
        if (n > 0 && (dataOffset > length || n > length - dataOffset)) {
            __builtin_trap();  // the payload must lie inside the packet
        }
        if ((packetFlags & kPacketDropFrame) != 0 && current != nullptr) {
            current->dropped = true;
        }
        if (frameIsNew != 0) {
            if (current != nullptr && !current->dropped) {
                Finish(context, *current, pictureSize);
            }
            current = noRead ? nullptr : std::make_unique<Read>();
            if (current != nullptr) {
                NewFrame(context, &current->frame, 0, nullptr);
            }
        }
        if (current != nullptr && n > 0 && current->filled + n <= kRawFrameSize) {
            std::memcpy(current->raw.data() + current->filled, packet.data() + dataOffset, n);
            current->filled += n;
        }
    }
    return 0;
}
