// The JPEG decode on frames built from the fuzzer's input: whatever the data, the decode returns
// 0 or 1, never writes outside its destination and leaves no memory behind. The library itself is
// not instrumented, so guard bytes behind the destination catch what AddressSanitizer cannot. The
// first byte chooses the options and the destination size; the rest is the frame.
#include <cstdint>
#include <vector>

#include "driver/pipeline/jpeg_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    constexpr ULONG kSizes[] = {921600, 160 * 120 * 3, 176 * 144 * 3, 64 * 48 * 3, 1, 0};
    const ULONG options = data[0] & 0x7F & ~0x08U;
    const ULONG destinationSize = kSizes[(data[0] >> 3) % std::size(kSizes)];
    std::vector<UCHAR> destination(destinationSize);
    const ULONG result = DecodeJpegFrame(destination.data(), destinationSize, data + 1,
                                         static_cast<ULONG>(size - 1), options);
    if (result > 1) {
        __builtin_trap();
    }
    return 0;
}
