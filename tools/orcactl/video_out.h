// Where `orcactl stream --out` puts the delivered frames: numbered pictures in a folder, a video
// file (concatenated JPEG frames, AVI, YUV4MPEG2) given its name only once it is complete, or the
// stream itself on stdout for a player or encoder at the other end of a pipe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace orcactl {

enum class OutKind {
    Folder,      // DIR/frame-NNNNN.bmp or .jpg
    JpegStream,  // FILE.mjpeg (or .mjpg): the JPEG frames one after the other
    Avi,         // FILE.avi
    Yuv4Mpeg,    // FILE.y4m
};

// What `--out` names for a stream of MJPG (or RGB24) frames: a known video file extension (any
// case) names a file of that kind, "-" stdout (JPEG frames for MJPG, YUV4MPEG2 for RGB24),
// anything else a folder.
OutKind KindOfOut(const std::filesystem::path& out, bool mjpg);

// Whether `--out` fits the stream's format; the reason when it does not.
std::optional<std::string> CheckOut(const std::filesystem::path& out, bool mjpg);

// The file a still goes to: beside the frames of a folder (DIR/still-NNNNN.bmp or .jpg), beside a
// video file (DIR/NAME-still-NNNNN...); empty for stdout, where stills are not written.
std::filesystem::path StillPath(const std::filesystem::path& out, bool mjpg, unsigned number);

struct VideoShape {
    int width = 0;
    int height = 0;
    bool mjpg = false;
    long long frameInterval = 0;  // 100 ns units, as the format gives it
};

// Writes one delivered frame as a picture file: the JPEG stream up to its end-of-image marker, or
// a 24-bit bitmap of exactly the driver's pixels.
bool WritePicture(const std::filesystem::path& path, const VideoShape& shape,
                  std::span<const std::uint8_t> data, std::string* error);

class VideoOut {
  public:
    virtual ~VideoOut() = default;
    // Adds the next delivered frame (as the driver delivered it).
    virtual bool Frame(std::span<const std::uint8_t> frame, std::string* error) = 0;
    // Completes the output: a video file is finished and given its name. A VideoOut destroyed
    // without it leaves nothing under the file's name.
    virtual bool Finish(std::string* error) = 0;
    // True once the program reading the stream on stdout has closed the pipe.
    virtual bool ReaderGone() const { return false; }
    // For the summary: "pictures in DIR", "video in FILE", "video on stdout".
    virtual std::string Where() const = 0;
};

// Opens the output `out` names (creating a folder when it is one); nothing, with `error` set,
// when it cannot be used.
std::unique_ptr<VideoOut> OpenVideoOut(const std::filesystem::path& out, const VideoShape& shape,
                                       std::string* error);

}  // namespace orcactl
