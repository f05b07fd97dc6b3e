/*
 * Renders the frame the host's settings ask for: FrameSizeOfCode turns register 0x07 into a size,
 * and FrameMaker::Make builds the picture, lets the stage shape it, measures it and compresses it.
 */
#include "sim/frame_maker.h"

#include <algorithm>

#include "sim/camera_jpeg.h"

namespace sim {

FrameSize FrameSizeOfCode(std::uint8_t sensorRegister) {
    // 0x15 masks to 0x10 and gives 320 x 240; 0x05 masks to 0 and gives 640 x 480.
    switch (sensorRegister & 0xF0) {
        case 0x10:
            return {320, 240};
        case 0x20:
            return {160, 120};
        case 0x40:
            return {352, 288};
        case 0x50:
            return {176, 144};
        default:
            return {640, 480};
    }
}

PreparedFrame FrameMaker::Make(const FrameSettings& settings, std::shared_ptr<const Picture> scene,
                               const PictureStage& stage, std::uint32_t sceneTime,
                               const StageFrame& frame) {
    const FrameSize size = FrameSizeOfCode(settings.sensorRegister);
    // Rebuilt when absent, when the scene pointer changed (identity, not contents) or when the
    // size changed.
    if (!stillValid_ || stillScene_ != scene || still_.width != size.width ||
        still_.height != size.height) {
        still_ = scene != nullptr ? Resized(*scene, size.width, size.height)
                                  : RenderStillTestScene(size.width, size.height);
        stillScene_ = std::move(scene);
        stillValid_ = true;
    }
    // A copy, so neither the stage nor the moving square touches the cached still.
    Picture picture = still_;
    // `scene` was moved from, so the built-in scene is recognised through stillScene_.
    if (stillScene_ == nullptr) {
        DrawMovingSquare(picture, sceneTime);
    }
    if (stage) {
        stage(picture, frame);
    }
    PreparedFrame prepared;
    prepared.size = size;
    prepared.quality = std::clamp(settings.quality, kLowestQuality, kHighestQuality);
    // Measured after the stage, so the measures describe the shaped picture.
    prepared.measures = MeasurePicture(picture);
    prepared.jpeg = EncodeCameraJpeg(picture, prepared.quality, settings.withHeader);
    return prepared;
}

}  // namespace sim
