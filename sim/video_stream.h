// The camera's picture stream on the isochronous pipe. A producer thread renders and compresses
// the next frames ahead of time; the bus thread only copies prepared bytes into its packets, so
// neither control transfers nor the bus clock ever wait for a picture. When no frame is ready the
// packet is empty, as it is on the wire between frames.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "platform/usb/device.h"
#include "sim/frame_maker.h"
#include "sim/packet_sequencer.h"
#include "sim/picture.h"
#include "sim/scene.h"

namespace sim {

// The quality value the bridge compresses with unless told otherwise: a 640 x 480 frame of the
// test scene then fits a frame time of 30 frames per second on alternate setting 2.
constexpr unsigned kDefaultQuality = 8;
// Frames start at most every 33 bus frames (about 30 frames per second) unless told otherwise.
constexpr std::uint32_t kDefaultFramePeriod = 33;

class VideoStream {
  public:
    // Reads what the host set in the bridge's registers: register 0x07 and register 0x12 bit 0.
    using RegisterSource = std::function<FrameSettings()>;

    explicit VideoStream(RegisterSource registers);
    ~VideoStream();
    VideoStream(const VideoStream&) = delete;
    VideoStream& operator=(const VideoStream&) = delete;

    // The bus side: the packet of bus frame `busFrame` while `alternateSetting` is selected.
    usb::IsoPacketResult Packet(std::uint8_t alternateSetting, std::uint64_t busFrame,
                                std::span<std::uint8_t> packet);
    void TransferStarting(std::uint32_t packets);
    // With fast pacing, before a transfer of `packets` packets from bus frame `startFrame`: when
    // a frame is due in it and the producer has none ready yet, waits (a while at most) until it
    // has, so that the bus does not race through empty transfers meanwhile.
    void AwaitFrame(std::uint64_t startFrame, std::uint32_t packets);
    // The streaming interface went back to alternate setting 0.
    void Stop();

    // What the camera films. Without a scene the built-in test scene is used; a file scene is a
    // binary pixmap, stretched to each frame size.
    void UseTestScene();
    void UseScene(Picture scene);
    bool LoadScene(const std::string& ppmPath, std::string* error);
    // Runs on every rendered picture, on the producer thread (see PictureStage); nullptr leaves
    // the scene as it is rendered.
    void SetPictureStage(PictureStage stage);

    // The scene's light: from the next frame made, or from frame `frame` on (frames numbered as
    // for ScheduleFault). Frames are made up to two ahead of the one on the wire, so a change
    // made now shows a few frames later; a scheduled one shows exactly at its frame when it is
    // scheduled before that frame is made.
    void SetSceneLight(unsigned percent);  // 100 = nominal, kept within 1..10000
    void SetIlluminant(Illuminant illuminant);
    void ChangeScene(const SceneChange& change);
    void ScheduleSceneChange(std::uint32_t frame, const SceneChange& change);
    void ScheduleSceneChange(std::uint32_t frame, unsigned percent, Illuminant illuminant);
    SceneLight CurrentSceneLight() const;

    void SetQuality(unsigned quality);  // Q, clamped to 1..31
    unsigned Quality() const;
    void SetFramePeriod(std::uint32_t busFrames);

    // The snapshot button.
    void PressButton();
    void ReleaseButton();
    // Pressed while frame `first` is sent and released after `frames` frames.
    void HoldButtonDuring(std::uint32_t first, std::uint32_t frames);

    void ScheduleFault(std::uint32_t frame, StreamFault fault);
    void ClearFaults();

    // For tests and tools, never the bus thread: waits until the next packets will carry a
    // frame (one is prepared or being sent). False at once when no stream is running.
    bool WaitForFrame();

    StreamCounters Counters() const;
    // Frames the producer finished (including those discarded at a stop).
    std::uint32_t FramesPrepared() const;

  private:
    void Produce(const std::stop_token& stop);

    RegisterSource registers_;
    FrameMaker maker_;  // the producer's alone
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    PacketSequencer sequencer_;
    std::deque<std::shared_ptr<const PreparedFrame>> ready_;
    bool wanted_ = false;           // a streaming setting is selected
    std::uint32_t generation_ = 0;  // changes at every stop; older frames are dropped
    std::uint32_t sceneTime_ = 0;
    std::uint32_t framesPrepared_ = 0;
    unsigned quality_ = kDefaultQuality;
    std::shared_ptr<const Picture> scene_;
    std::shared_ptr<const PictureStage> stage_;
    SceneSchedule light_;
    std::jthread producer_;  // last: it stops before the members it uses go
};

}  // namespace sim
