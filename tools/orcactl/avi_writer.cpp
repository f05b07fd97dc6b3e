#include "tools/orcactl/avi_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <numeric>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "tools/orcactl/atomic_file.h"
#include "tools/orcactl/picture_files.h"

namespace orcactl {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr long long kUnitsPerSecond = 10000000;
constexpr long long kDefaultInterval = 333333;

std::string LibraryError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

}  // namespace

struct AviWriter::Library {
    int fd = -1;
    int writeError = 0;  // errno of the first write that failed
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVPacket* packet = nullptr;
    AVRational frameTime{1, 30};
    std::vector<std::uint8_t> rows;  // an RGB24 frame turned top-down

    ~Library() {
        av_packet_free(&packet);
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        avformat_free_context(format);
    }
};

namespace {

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int WritePacket(void* opaque, const std::uint8_t* data, int size) {
#else
int WritePacket(void* opaque, std::uint8_t* data, int size) {
#endif
    auto* library = static_cast<AviWriter::Library*>(opaque);
    const int failed = WriteAll(library->fd, std::span(data, static_cast<std::size_t>(size)));
    if (failed != 0) {
        if (library->writeError == 0) {
            library->writeError = failed;
        }
        return AVERROR(failed);
    }
    return size;
}

std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* library = static_cast<AviWriter::Library*>(opaque);
    if (whence == AVSEEK_SIZE) {
        return AVERROR(ENOSYS);  // the muxer manages without the size
    }
    const off_t at = ::lseek(library->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

}  // namespace

AviWriter::AviWriter(AtomicFile& file, const AviShape& shape)
    : file_(file), shape_(shape), library_(std::make_unique<Library>()) {}

AviWriter::~AviWriter() = default;

std::unique_ptr<AviWriter> AviWriter::Start(AtomicFile& file, const AviShape& shape,
                                            std::string* error) {
    std::unique_ptr<AviWriter> writer(new AviWriter(file, shape));
    Library& library = *writer->library_;
    const auto refused = [&](const std::string& what, int code) {
        *error = "cannot write '" + file.Path().string() + "': " + what +
                 (code != 0 ? ": " + LibraryError(code) : std::string());
        return nullptr;
    };
    int status = avformat_alloc_output_context2(&library.format, nullptr, "avi", nullptr);
    if (status < 0 || library.format == nullptr) {
        return refused("the AVI writer is not available", status);
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) {
        return refused("out of memory", 0);
    }
    library.fd = file.Descriptor();
    library.io =
        avio_alloc_context(buffer, kIoBufferBytes, 1, &library, nullptr, WritePacket, Seek);
    if (library.io == nullptr) {
        av_free(buffer);
        return refused("out of memory", 0);
    }
    library.format->pb = library.io;
    library.format->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVStream* stream = avformat_new_stream(library.format, nullptr);
    library.packet = av_packet_alloc();
    if (stream == nullptr || library.packet == nullptr) {
        return refused("out of memory", 0);
    }
    const long long interval = shape.frameInterval > 0 ? shape.frameInterval : kDefaultInterval;
    const long long common = std::gcd(interval, kUnitsPerSecond);
    library.frameTime =
        AVRational{static_cast<int>(interval / common), static_cast<int>(kUnitsPerSecond / common)};
    stream->time_base = library.frameTime;
    stream->avg_frame_rate = av_inv_q(library.frameTime);
    AVCodecParameters* codec = stream->codecpar;
    codec->codec_type = AVMEDIA_TYPE_VIDEO;
    codec->width = shape.width;
    codec->height = shape.height;
    if (shape.mjpg) {
        codec->codec_id = AV_CODEC_ID_MJPEG;
        codec->codec_tag = MKTAG('M', 'J', 'P', 'G');
    } else {
        // A plain bitmap picture; the AVI writer marks it top-down.
        codec->codec_id = AV_CODEC_ID_RAWVIDEO;
        codec->codec_tag = 0;
        codec->format = AV_PIX_FMT_BGR24;
        codec->bits_per_coded_sample = 24;
    }
    status = avformat_write_header(library.format, nullptr);
    if (status < 0) {
        return refused("the AVI headers",
                       library.writeError != 0 ? AVERROR(library.writeError) : status);
    }
    return writer;
}

bool AviWriter::Frame(std::span<const std::uint8_t> frame, std::string* error) {
    Library& library = *library_;
    std::span<const std::uint8_t> data = frame;
    if (shape_.mjpg) {
        data = frame.first(JpegLength(frame));
    } else {
        // Bitmap rows are padded to four bytes.
        const std::size_t rowBytes = static_cast<std::size_t>(shape_.width) * 3;
        const std::size_t stride = (rowBytes + 3) & ~std::size_t{3};
        const std::size_t height = static_cast<std::size_t>(shape_.height);
        if (frame.size() < rowBytes * height) {
            *error = "cannot write '" + file_.Path().string() + "': a frame of " +
                     std::to_string(frame.size()) + " bytes is not a picture of the format";
            return false;
        }
        library.rows.assign(stride * height, 0);
        for (std::size_t row = 0; row < height; ++row) {
            std::memcpy(library.rows.data() + row * stride,
                        frame.data() + (height - 1 - row) * rowBytes, rowBytes);
        }
        data = library.rows;
    }
    AVPacket* packet = library.packet;
    av_packet_unref(packet);
    // The packet borrows the frame's bytes: av_write_frame does not keep them.
    packet->data = const_cast<std::uint8_t*>(data.data());
    packet->size = static_cast<int>(data.size());
    packet->stream_index = 0;
    packet->flags |= AV_PKT_FLAG_KEY;
    AVStream* stream = library.format->streams[0];
    packet->pts = av_rescale_q(frames_, library.frameTime, stream->time_base);
    packet->dts = packet->pts;
    packet->duration = av_rescale_q(1, library.frameTime, stream->time_base);
    const int status = av_write_frame(library.format, packet);
    packet->data = nullptr;
    packet->size = 0;
    if (status < 0 || library.writeError != 0) {
        *error = library.writeError != 0
                     ? file_.ErrorText(library.writeError)
                     : "cannot write '" + file_.Path().string() + "': " + LibraryError(status);
        return false;
    }
    ++frames_;
    return true;
}

bool AviWriter::Finish(std::string* error) {
    Library& library = *library_;
    const int status = av_write_trailer(library.format);
    avio_flush(library.io);
    if (status < 0 || library.writeError != 0 || library.io->error < 0) {
        *error = library.writeError != 0
                     ? file_.ErrorText(library.writeError)
                     : "cannot write '" + file_.Path().string() +
                           "': " + LibraryError(status < 0 ? status : library.io->error);
        return false;
    }
    return true;
}

}  // namespace orcactl
