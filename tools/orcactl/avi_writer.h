// An AVI file of the delivered frames, written by libavformat: MJPG frames go in as they come
// (no re-encoding), RGB24 frames as uncompressed 24-bit pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace orcactl {

class AtomicFile;

struct AviShape {
    int width = 0;
    int height = 0;
    bool mjpg = false;
    long long frameInterval = 0;  // 100 ns units; 0 or less: 30 frames a second
};

class AviWriter {
  public:
    // Writes the AVI's headers into `file`, which must stay open while the writer lives; nothing
    // with `error` set when the library refuses.
    static std::unique_ptr<AviWriter> Start(AtomicFile& file, const AviShape& shape,
                                            std::string* error);
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Adds a frame as the driver delivered it: a JPEG stream, or blue, green, red pixels with rows
    // bottom-up without gaps.
    bool Frame(std::span<const std::uint8_t> frame, std::string* error);
    // Writes the index and completes the headers (frame count, sizes).
    bool Finish(std::string* error);

    struct Library;  // the library's contexts

  private:
    AviWriter(AtomicFile& file, const AviShape& shape);

    AtomicFile& file_;
    const AviShape shape_;
    std::unique_ptr<Library> library_;
    std::int64_t frames_ = 0;
};

}  // namespace orcactl
