// Data intersection with a client data range built from the fuzzer's input (the stream class hands
// the driver a range of FormatSize bytes): the driver never reads or writes outside the two buffers
// and never reports more bytes than the answer buffer holds. The input patches an offered range, so
// that the fuzzer reaches the matching paths and not only the early refusals.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/framework/video_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) {
        return 0;
    }
    const ULONG streamNumber = data[0] % 3;
    const ULONG entry = data[1] % 7;
    const ULONG outputSize = data[2] % 4 == 0 ? 0 : data[2];
    const ULONG rangeSize =
        data[3] % 2 == 0 ? sizeof(KS_DATARANGE_VIDEO) : sizeof(KSDATARANGE) + data[3];
    // Two bytes, so that a patch can start anywhere in the range (the bitmap header lies beyond
    // the first 256 bytes).
    const ULONG patchAt = ((static_cast<ULONG>(data[4]) << 8) | data[5]) % rangeSize;
    data += 6;
    size -= 6;

    auto extension = std::make_unique<DeviceExtension>();
    std::memset(static_cast<void*>(extension.get()), 0, sizeof(DeviceExtension));
    CameraContext* context = &extension->camera;
    context->chipId = 0x08;
    context->sensorId = static_cast<UCHAR>(entry == 6 ? 11 : 5);
    context->config.ResFlag = static_cast<UCHAR>(entry);
    BuildFormatLists(context);

    std::vector<std::uint8_t> range(rangeSize, 0);
    std::memcpy(range.data(), RgbRange(streamNumber % 2, entry),
                std::min<ULONG>(rangeSize, sizeof(KS_DATARANGE_VIDEO)));
    for (std::size_t i = 0; i < size && patchAt + i < range.size(); ++i) {
        range[patchAt + i] = data[i];
    }
    reinterpret_cast<KSDATARANGE*>(range.data())->FormatSize = rangeSize;

    std::vector<std::uint8_t> output(outputSize);
    STREAM_DATA_INTERSECT_INFO intersect{streamNumber, reinterpret_cast<KSDATARANGE*>(range.data()),
                                         output.empty() ? nullptr : output.data(), outputSize};
    HW_STREAM_REQUEST_BLOCK srb{};
    srb.Command = SRB_GET_DATA_INTERSECTION;
    srb.CommandData.IntersectInfo = &intersect;
    const NTSTATUS status = DataIntersection(context, &srb);
    if (NT_SUCCESS(status) && srb.ActualBytesTransferred > outputSize) {
        __builtin_trap();
    }
    IsFormatOffered(context, reinterpret_cast<KSDATAFORMAT*>(range.data()), streamNumber);
    return 0;
}
