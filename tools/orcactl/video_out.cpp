/*
 * Turns the frames of a capture into the output `--out` names: KindOfOut picks the kind from "-"
 * or the lower-cased extension, and OpenVideoOut builds a FolderOut, an AviOut or a StreamOut for
 * it. The caller hands every delivered frame to Frame and ends with Finish. AviOut and StreamOut
 * write through a Destination, which is either an AtomicFile that takes its final name only in
 * Finish, or stdout, where a closed pipe is remembered for ReaderGone. StillPath and WritePicture
 * put stills beside the video.
 */
#include "tools/orcactl/video_out.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "driver/pipeline/jpeg_decode.h"
#include "tools/orcactl/atomic_file.h"
#include "tools/orcactl/avi_writer.h"
#include "tools/orcactl/picture_files.h"
#include "tools/orcactl/yuv4mpeg.h"

namespace orcactl {
namespace {

bool IsStdout(const std::filesystem::path& out) {
    return out == "-";
}

// Lower-cased so that "clip.AVI" and "clip.avi" name the same kind; the unsigned char cast keeps
// std::tolower defined for bytes above 127.
std::string Extension(const std::filesystem::path& out) {
    std::string extension = out.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Numbers are padded to five digits so the files sort in capture order: kind "frame", number 7,
// MJPG gives "frame-00007.jpg"; from 100000 on the number simply grows wider.
std::string PictureName(const std::string& kind, unsigned number, bool mjpg) {
    char name[32];
    std::snprintf(name, sizeof(name), "-%05u.%s", number, mjpg ? "jpg" : "bmp");
    return kind + name;
}

// A video file under its temporary name, or stdout.
class Destination {
  public:
    bool Open(const std::filesystem::path& out, std::string* error) {
        toStdout_ = IsStdout(out);
        return toStdout_ || file_.Create(out, error);
    }
    bool Write(std::span<const std::uint8_t> data, std::string* error) {
        if (!toStdout_) {
            return file_.Write(data, error);
        }
        // WriteAll returns an errno value, or 0 on success; EPIPE is kept apart because it means
        // the player or encoder quit, not that the output failed.
        const int failed = WriteAll(STDOUT_FILENO, data);
        if (failed == EPIPE) {
            readerGone_ = true;
            *error = "the program reading the stream closed the pipe";
            return false;
        }
        if (failed != 0) {
            *error = std::string("cannot write the stream to stdout: ") + std::strerror(failed);
            return false;
        }
        return true;
    }
    bool Finish(std::string* error) { return toStdout_ || file_.Commit(error); }
    bool ReaderGone() const { return readerGone_; }
    AtomicFile& File() { return file_; }
    std::string Where() const {
        return toStdout_ ? std::string("video on stdout") : "video in " + file_.Path().string();
    }

  private:
    AtomicFile file_;
    bool toStdout_ = false;
    bool readerGone_ = false;
};

class FolderOut final : public VideoOut {
  public:
    FolderOut(std::filesystem::path folder, const VideoShape& shape)
        : folder_(std::move(folder)), shape_(shape) {}

    bool Frame(std::span<const std::uint8_t> frame, std::string* error) override {
        // frames_ is post-incremented, so the first frame is number 00000 and each later frame
        // gets the next number.
        return WritePicture(folder_ / PictureName("frame", frames_++, shape_.mjpg), shape_, frame,
                            error);
    }
    bool Finish(std::string*) override { return true; }  // each picture was complete
    std::string Where() const override { return "pictures in " + folder_.string(); }

  private:
    const std::filesystem::path folder_;
    const VideoShape shape_;
    unsigned frames_ = 0;
};

// Frames that are files of their own one after the other: JPEG frames, or YUV4MPEG2 frames after
// the stream header.
class StreamOut final : public VideoOut {
  public:
    StreamOut(OutKind kind, const VideoShape& shape) : kind_(kind), shape_(shape) {}

    bool Open(const std::filesystem::path& out, std::string* error) {
        if (!destination_.Open(out, error)) {
            return false;
        }
        // Only YUV4MPEG2 has a stream header, written once here before any frame; a JPEG stream
        // starts directly with its first frame.
        if (kind_ != OutKind::Yuv4Mpeg) {
            return true;
        }
        const std::string header =
            Yuv4MpegHeader(shape_.width, shape_.height, shape_.frameInterval);
        return destination_.Write(
            std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()), error);
    }

    bool Frame(std::span<const std::uint8_t> frame, std::string* error) override {
        if (kind_ == OutKind::JpegStream) {
            // Cut at the end-of-image marker so that bytes after it do not end up between the
            // concatenated JPEG frames.
            return destination_.Write(frame.first(JpegLength(frame)), error);
        }
        std::span<const std::uint8_t> pixels = frame;
        if (shape_.mjpg) {
            // A frame the decoder cannot read whole keeps what it decoded: the video keeps a
            // frame for every frame delivered.
            decoded_.resize(static_cast<std::size_t>(shape_.width) * shape_.height * 3);
            // The decoder fills width x height x 3 bytes of blue, green, red rows bottom-up, the
            // same layout AppendYuv4MpegFrame reads from RGB24 frames.
            DecodeJpegFrame(decoded_.data(), static_cast<ULONG>(decoded_.size()), frame.data(),
                            static_cast<ULONG>(frame.size()), 0);
            pixels = decoded_;
        }
        // planes_ is cleared and reused for each frame, so each frame's bytes are written once and
        // the buffer keeps its capacity.
        planes_.clear();
        if (!AppendYuv4MpegFrame(shape_.width, shape_.height, pixels, &planes_)) {
            *error = "a frame of " + std::to_string(frame.size()) +
                     " bytes is not a picture of the format";
            return false;
        }
        return destination_.Write(planes_, error);
    }
    bool Finish(std::string* error) override { return destination_.Finish(error); }
    bool ReaderGone() const override { return destination_.ReaderGone(); }
    std::string Where() const override { return destination_.Where(); }

  private:
    const OutKind kind_;
    const VideoShape shape_;
    Destination destination_;
    std::vector<std::uint8_t> decoded_;
    std::vector<std::uint8_t> planes_;
};

class AviOut final : public VideoOut {
  public:
    bool Open(const std::filesystem::path& out, const VideoShape& shape, std::string* error) {
        if (!destination_.Open(out, error)) {
            return false;
        }
        writer_ = AviWriter::Start(
            destination_.File(),
            AviShape{shape.width, shape.height, shape.mjpg, shape.frameInterval}, error);
        // A null writer means AviWriter::Start failed and set `error`; OpenVideoOut then discards
        // this object, so Frame and Finish never meet a null writer.
        return writer_ != nullptr;
    }
    bool Frame(std::span<const std::uint8_t> frame, std::string* error) override {
        return writer_->Frame(frame, error);
    }
    bool Finish(std::string* error) override {
        // The writer completes the AVI inside the temporary file before Destination gives it its
        // name, and && means a writer failure never commits the file.
        return writer_->Finish(error) && destination_.Finish(error);
    }
    std::string Where() const override { return destination_.Where(); }

  private:
    Destination destination_;  // outlives the writer, which writes into its file
    std::unique_ptr<AviWriter> writer_;
};

}  // namespace

OutKind KindOfOut(const std::filesystem::path& out, bool mjpg) {
    if (IsStdout(out)) {
        // For stdout the format decides: MJPG frames pass through as JPEG, RGB24 becomes
        // YUV4MPEG2. For example, "clip.MJPG" is a JPEG stream, while "shots" and "clip.mp4" are
        // folders.
        return mjpg ? OutKind::JpegStream : OutKind::Yuv4Mpeg;
    }
    const std::string extension = Extension(out);
    if (extension == ".mjpeg" || extension == ".mjpg") {
        return OutKind::JpegStream;
    }
    if (extension == ".avi") {
        return OutKind::Avi;
    }
    if (extension == ".y4m") {
        return OutKind::Yuv4Mpeg;
    }
    return OutKind::Folder;
}

std::optional<std::string> CheckOut(const std::filesystem::path& out, bool mjpg) {
    // Only a .mjpeg or .mjpg file can reach this, since "-" with RGB24 frames is YUV4MPEG2.
    if (KindOfOut(out, mjpg) == OutKind::JpegStream && !mjpg) {
        return "--out " + out.string() +
               " takes JPEG frames: stream an MJPG format, or write RGB24 frames to a .avi or "
               ".y4m file";
    }
    // isatty is nonzero when stdout is a terminal, where binary video would only scramble the
    // screen.
    if (IsStdout(out) && isatty(STDOUT_FILENO) != 0) {
        return std::string(
            "--out - writes the video to stdout, which is a terminal: pipe it into a player "
            "(| ffplay -) or redirect it to a file");
    }
    return std::nullopt;
}

std::filesystem::path StillPath(const std::filesystem::path& out, bool mjpg, unsigned number) {
    if (IsStdout(out)) {
        return {};
    }
    if (KindOfOut(out, mjpg) == OutKind::Folder) {
        return out / PictureName("still", number, mjpg);
    }
    // For example, "run/clip.avi" with still 3 and MJPG gives "run/clip-still-00003.jpg", and a
    // folder "shots" gives "shots/still-00003.jpg".
    return out.parent_path() / PictureName(out.stem().string() + "-still", number, mjpg);
}

bool WritePicture(const std::filesystem::path& path, const VideoShape& shape,
                  std::span<const std::uint8_t> data, std::string* error) {
    if (shape.mjpg) {
        // MJPG frames are saved as delivered, trimmed at the end-of-image marker; RGB24 frames
        // become a bitmap sized from the shape.
        return WriteBytes(path, data.first(JpegLength(data)), error);
    }
    return WriteBitmap(path, shape.width, shape.height, data, error);
}

std::unique_ptr<VideoOut> OpenVideoOut(const std::filesystem::path& out, const VideoShape& shape,
                                       std::string* error) {
    const OutKind kind = KindOfOut(out, shape.mjpg);
    if (kind == OutKind::Folder) {
        std::error_code created;
        // create_directories sets no error when the folder already exists, so an existing folder
        // is reused; a file of that name gets no error either and is caught by is_directory.
        std::filesystem::create_directories(out, created);
        if (created || !std::filesystem::is_directory(out)) {
            *error = "cannot use '" + out.string() + "' for the pictures: " +
                     (created ? created.message() : std::string("not a folder"));
            return nullptr;
        }
        return std::make_unique<FolderOut>(out, shape);
    }
    // Found now, not once the finished video cannot take the name.
    if (!IsStdout(out) && std::filesystem::is_directory(out)) {
        *error = "cannot write '" + out.string() + "': it is a folder";
        return nullptr;
    }
    if (kind == OutKind::Avi) {
        auto avi = std::make_unique<AviOut>();
        return avi->Open(out, shape, error) ? std::move(avi) : nullptr;
    }
    auto stream = std::make_unique<StreamOut>(kind, shape);
    return stream->Open(out, error) ? std::move(stream) : nullptr;
}

}  // namespace orcactl
