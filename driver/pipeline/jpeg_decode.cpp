// The decoder runs once per delivered frame on the processing thread. Each call has its own
// decompression object on the stack and destroys it before returning, so a failed call leaves
// nothing behind for the next. The library reports errors through its error-exit hook, which must
// not return: it jumps back into DecodeJpegFrame, which destroys the object (freeing every block
// the library took) and returns 0. Between the jump buffer being set and the jump, only C frames
// and frames without destructors are active.
#include "driver/pipeline/jpeg_decode.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace {

constexpr size_t kInputBufferBytes = 4096;
constexpr size_t kMessageBytes = 200;
constexpr int kBytesPerPixel = 3;

struct ErrorManager {
    jpeg_error_mgr standard;
    std::jmp_buf escape;
};

// Every scan of a progressive frame passes over all the blocks of its components, even a scan
// without data, so a frame padded with empty scans costs time in proportion to their number
// (thousands of them took seconds per frame). A usual progressive frame has about ten scans (the
// library's own progression script writes ten for a colour picture, and a baseline frame has one
// to three); the cap leaves ample room for an encoder's own script and bounds the worst case to a
// few dozen empty passes.
constexpr int kMaximumScans = 64;

// The source hands the frame to the library in 4096-byte pieces, as a file source would, so the
// library's marker reader sees the same buffer boundaries whatever the frame's size.
struct MemorySource {
    jpeg_source_mgr standard;
    JOCTET* buffer;
    boolean startOfFile;
    const UCHAR* position;
    size_t remaining;
};

// The driver prints nothing: the text is formatted (so a bad message code is caught as it would
// be) and dropped.
void DiscardMessage(j_common_ptr info) {
    char text[kMessageBytes];
    info->err->format_message(info, text);
}

[[noreturn]] void Escape(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(manager->escape, 1);
}

[[noreturn]] void EscapeOnError(j_common_ptr info) {
    info->err->output_message(info);
    Escape(info);
}

// The library calls this between pieces of input while it reads the scans of a multi-scan frame.
void StopAfterTooManyScans(j_common_ptr info) {
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaximumScans) {
        Escape(info);
    }
}

void InitSource(j_decompress_ptr info) {
    reinterpret_cast<MemorySource*>(info->src)->startOfFile = TRUE;
}

boolean FillInputBuffer(j_decompress_ptr info) {
    auto* source = reinterpret_cast<MemorySource*>(info->src);
    size_t count = source->remaining < kInputBufferBytes ? source->remaining : kInputBufferBytes;
    source->remaining -= count;
    if (count > 0) {
        std::memcpy(source->buffer, source->position, count);
        source->position += count;
    } else {
        if (source->startOfFile) {
            ERREXIT(info, JERR_INPUT_EMPTY);
        }
        // Data cut short: an end-of-image marker lets the library finish the picture with what
        // it has.
        WARNMS(info, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        count = 2;
    }
    source->startOfFile = FALSE;
    source->standard.next_input_byte = source->buffer;
    source->standard.bytes_in_buffer = count;
    return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
    jpeg_source_mgr* source = info->src;
    if (count <= 0) {
        return;
    }
    while (count > static_cast<long>(source->bytes_in_buffer)) {
        count -= static_cast<long>(source->bytes_in_buffer);
        source->fill_input_buffer(info);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr /*info*/) {}

void UseMemorySource(j_decompress_ptr info, const UCHAR* frame, ULONG frameLength) {
    if (info->src == nullptr) {
        auto* source = static_cast<MemorySource*>(info->mem->alloc_small(
            reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(MemorySource)));
        source->buffer = static_cast<JOCTET*>(info->mem->alloc_small(
            reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, kInputBufferBytes));
        info->src = &source->standard;
    }
    auto* source = reinterpret_cast<MemorySource*>(info->src);
    source->standard.init_source = InitSource;
    source->standard.fill_input_buffer = FillInputBuffer;
    source->standard.skip_input_data = SkipInputData;
    source->standard.resync_to_restart = jpeg_resync_to_restart;
    source->standard.term_source = TermSource;
    source->standard.next_input_byte = nullptr;
    source->standard.bytes_in_buffer = 0;
    source->position = frame;
    source->remaining = frameLength;
}

// Only colour pictures that fit the caller's buffer are decoded: a grayscale frame would leave
// two thirds of the picture unwritten and a larger one would run past the buffer.
bool FitsDestination(const jpeg_decompress_struct& info, ULONG destinationLength) {
    if (info.num_components != 3) {
        return false;
    }
    const unsigned long long bytes =
        static_cast<unsigned long long>(info.image_width) * info.image_height * kBytesPerPixel;
    return bytes > 0 && bytes <= destinationLength;
}

// Rows arrive top first and are stored bottom-up. Returns false if the library stopped giving
// rows (a source that never suspends should not let that happen).
bool ReadRowsBottomUp(jpeg_decompress_struct* info, UCHAR* destination) {
    const size_t stride = static_cast<size_t>(info->output_width) * kBytesPerPixel;
    UCHAR* row = destination + stride * info->output_height;
    while (info->output_scanline < info->output_height) {
        row -= stride;
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(info, rows, 1) != 1) {
            return false;
        }
    }
    return true;
}

}  // namespace

ULONG DecodeJpegFrame(UCHAR* destination, ULONG destinationLength, const UCHAR* source,
                      ULONG sourceLength, ULONG options) {
    jpeg_decompress_struct info{};
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = EscapeOnError;
    errors.standard.output_message = DiscardMessage;
    errors.standard.trace_level = 0;
    if (setjmp(errors.escape) != 0) {
        jpeg_destroy_decompress(&info);
        return 0;
    }
    jpeg_create_decompress(&info);
    jpeg_progress_mgr progress{};
    progress.progress_monitor = StopAfterTooManyScans;
    info.progress = &progress;
    UseMemorySource(&info, source, sourceLength);
    jpeg_read_header(&info, TRUE);
    if (!FitsDestination(info, destinationLength)) {
        jpeg_destroy_decompress(&info);
        return 0;
    }
    info.out_color_space = JCS_EXT_BGR;
    info.dct_method = JDCT_IFAST;
    info.scale_num = 1;
    info.scale_denom = 1;
    // Without interpolation the library's merged upsampler converts each chroma pair once for the
    // two pixels it covers.
    info.do_fancy_upsampling = (options & kDecodeMergedUpsampling) != 0 ? FALSE : TRUE;
    jpeg_start_decompress(&info);
    if (!ReadRowsBottomUp(&info, destination)) {
        jpeg_destroy_decompress(&info);
        return 0;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return 1;
}
