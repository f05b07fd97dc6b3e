// One frame as the bridge prepares it: the picture rendered at the size the host selected, the
// later stages of the picture (a seam for exposure, gain, illuminant and bridge gains), the
// bridge's measures, and the compressed bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/picture.h"
#include "sim/scene.h"
#include "sim/status_packet.h"

namespace sim {

struct FrameSize {
    int width;
    int height;
};

// The picture size a value of register 0x07 selects (its high nibble is the size code; the low
// nibble, the sensor type, does not matter). Codes without a size of their own give 640 x 480.
FrameSize FrameSizeOfCode(std::uint8_t sensorRegister);

struct FrameSettings {
    std::uint8_t sensorRegister = 0;  // register 0x07
    bool withHeader = true;           // register 0x12 bit 0 clear
    unsigned quality = 8;             // Q, 1 to 31
};

// What a picture stage knows of the frame it shapes.
struct StageFrame {
    std::uint32_t number = 0;  // the number the frame will be sent with
    SceneLight light;          // the scene's light for that frame
};

// Called with each rendered picture before it is measured and compressed; it may change the
// pixels but not the size.
using PictureStage = std::function<void(Picture&, const StageFrame&)>;

struct PreparedFrame {
    FrameSize size{};
    unsigned quality = 0;
    PictureMeasures measures;
    std::vector<std::uint8_t> jpeg;  // the bytes the data packets carry
};

// Makes frames one after the other, keeping the still part of the scene between frames of the
// same size. Not thread safe: one per producer.
class FrameMaker {
  public:
    // `scene` (nullptr for the built-in test scene) at the size `settings` selects, at scene time
    // `sceneTime`, shaped by `stage` as frame `frame`.
    PreparedFrame Make(const FrameSettings& settings, std::shared_ptr<const Picture> scene,
                       const PictureStage& stage, std::uint32_t sceneTime,
                       const StageFrame& frame = {});

  private:
    std::shared_ptr<const Picture> stillScene_;  // what `still_` was made from
    bool stillValid_ = false;
    Picture still_;
};

}  // namespace sim
