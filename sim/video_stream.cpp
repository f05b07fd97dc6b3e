/*
 * Feeds the isochronous pipe from frames a producer thread prepares ahead. Produce, woken through
 * wake_, builds frames into ready_ while a stream is wanted and fewer than kFramesAhead are
 * waiting; Packet, on the bus thread, marks the stream wanted and lets sequencer_ pull frames from
 * ready_ through a supply callback. All shared state is under mutex_, which the producer releases
 * only while rendering. Stop empties ready_, restarts the sequencer and bumps generation_, so a
 * frame finished across a stop is counted but never queued. The remaining setters forward to the
 * sequencer, the light schedule or the scene under the lock.
 */
#include "sim/video_stream.h"

#include <algorithm>
#include <chrono>

#include "sim/camera_jpeg.h"
#include "sim/descriptors.h"

namespace sim {
namespace {

// Frames prepared ahead: one being sent and one waiting is enough to keep the pipe full.
constexpr std::size_t kFramesAhead = 2;
// How long a transfer waits at most for a frame being made (AwaitFrame): far longer than a
// frame takes, even in a sanitizer build; past it the transfer goes out empty.
constexpr std::chrono::milliseconds kLongestFrameWait{200};

}  // namespace

VideoStream::VideoStream(RegisterSource registers) : registers_(std::move(registers)) {
    sequencer_.SetFramePeriod(kDefaultFramePeriod);
    // Started last, once the frame period is set; the thread sleeps until the first streaming
    // packet sets wanted_.
    producer_ = std::jthread([this](const std::stop_token& stop) { Produce(stop); });
}

VideoStream::~VideoStream() {
    // The jthread joins when destroyed, so Produce must leave its wait first: the stop request
    // ends the stop-aware wait, and notify_all wakes any waiter.
    producer_.request_stop();
    wake_.notify_all();
}

usb::IsoPacketResult VideoStream::Packet(std::uint8_t alternateSetting, std::uint64_t busFrame,
                                         std::span<std::uint8_t> packet) {
    // Setting 0, and any setting past the end of kVideoPacketSizes, sends an empty successful
    // packet and does not mark the stream wanted.
    if (alternateSetting == 0 || alternateSetting >= kVideoPacketSizes.size()) {
        return {0, USBD_STATUS_SUCCESS};
    }
    std::lock_guard lock(mutex_);
    // The first streaming packet after construction or a Stop wakes the producer.
    if (!wanted_) {
        wanted_ = true;
        wake_.notify_all();
    }
    // Called by the sequencer, with mutex_ already held here, when it needs a new frame; taking
    // one frees a slot, so the producer is woken to make another.
    auto supply = [this]() -> std::shared_ptr<const PreparedFrame> {
        if (ready_.empty()) {
            return nullptr;
        }
        std::shared_ptr<const PreparedFrame> frame = std::move(ready_.front());
        ready_.pop_front();
        wake_.notify_all();
        return frame;
    };
    return sequencer_.Next(busFrame, kVideoPacketSizes[alternateSetting], packet, supply);
}

void VideoStream::TransferStarting(std::uint32_t packets) {
    std::lock_guard lock(mutex_);
    sequencer_.TransferStarting(packets);
}

void VideoStream::AwaitFrame(std::uint64_t startFrame, std::uint32_t packets) {
    std::unique_lock lock(mutex_);
    // Returns at once when not streaming, for an empty transfer, while a frame is being sent or
    // already waits, or when no frame may start by the transfer's last bus frame: startFrame 100
    // with 8 packets asks about bus frame 107.
    if (!wanted_ || packets == 0 || sequencer_.Sending() || !ready_.empty() ||
        !sequencer_.MayStartBy(startFrame + packets - 1)) {
        return;
    }
    // The captured generation lets a Stop end the wait early; it also ends on a ready frame or
    // after kLongestFrameWait.
    const std::uint32_t generation = generation_;
    wake_.wait_for(lock, kLongestFrameWait, [this, generation] {
        return !wanted_ || generation != generation_ || !ready_.empty();
    });
}

void VideoStream::Stop() {
    std::lock_guard lock(mutex_);
    wanted_ = false;
    // A frame rendered across this stop sees a different generation and is dropped by Produce.
    generation_ += 1;
    ready_.clear();
    sequencer_.Restart();
    wake_.notify_all();
}

void VideoStream::Produce(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        // The stop_token overload also returns when a stop is requested, even with the predicate
        // false, hence the check below.
        wake_.wait(lock, stop, [this] { return wanted_ && ready_.size() < kFramesAhead; });
        if (stop.stop_requested()) {
            return;
        }
        const std::uint32_t generation = generation_;
        // Advances once per frame made, including frames later discarded.
        const std::uint32_t sceneTime = sceneTime_++;
        // Frames already made go out first, in order, unless a stop drops them all (and this one
        // with them).
        StageFrame stageFrame;
        // Example: NextNumber 10 with one frame waiting numbers this frame 11.
        stageFrame.number = sequencer_.NextNumber() + static_cast<std::uint32_t>(ready_.size());
        stageFrame.light = light_.LightOf(stageFrame.number);
        // Copies are taken under the lock; the shared pointers keep the scene and stage alive
        // while rendering unlocked, even if UseScene or SetPictureStage replaces them meanwhile.
        std::shared_ptr<const Picture> scene = scene_;
        std::shared_ptr<const PictureStage> stage = stage_;
        const unsigned quality = quality_;
        lock.unlock();

        // Rendering and compressing take milliseconds: nobody waits for them.
        FrameSettings settings = registers_();
        settings.quality = quality;
        auto frame = std::make_shared<const PreparedFrame>(maker_.Make(
            settings, std::move(scene), stage ? *stage : PictureStage{}, sceneTime, stageFrame));

        lock.lock();
        // Counted before the generation check, so discarded frames count too.
        framesPrepared_ += 1;
        // Neither a frame from before a Stop nor one finished after streaming ended is queued.
        if (generation == generation_ && wanted_) {
            ready_.push_back(std::move(frame));
            wake_.notify_all();
        }
    }
}

void VideoStream::UseTestScene() {
    std::lock_guard lock(mutex_);
    scene_.reset();
}

void VideoStream::UseScene(Picture scene) {
    // The picture is moved into its shared object before locking, keeping the allocation outside
    // the lock.
    auto shared = std::make_shared<const Picture>(std::move(scene));
    std::lock_guard lock(mutex_);
    scene_ = std::move(shared);
}

bool VideoStream::LoadScene(const std::string& ppmPath, std::string* error) {
    std::optional<Picture> scene = LoadPpm(ppmPath, error);
    if (!scene) {
        return false;
    }
    UseScene(std::move(*scene));
    return true;
}

void VideoStream::SetPictureStage(PictureStage stage) {
    std::shared_ptr<const PictureStage> shared;
    // An empty stage is stored as nullptr, so Produce renders with a default PictureStage.
    if (stage) {
        shared = std::make_shared<const PictureStage>(std::move(stage));
    }
    std::lock_guard lock(mutex_);
    stage_ = std::move(shared);
}

void VideoStream::SetSceneLight(unsigned percent) {
    ChangeScene(SceneChange{percent, std::nullopt});
}

void VideoStream::SetIlluminant(Illuminant illuminant) {
    ChangeScene(SceneChange{std::nullopt, illuminant});
}

void VideoStream::ChangeScene(const SceneChange& change) {
    std::lock_guard lock(mutex_);
    light_.Change(change);
}

void VideoStream::ScheduleSceneChange(std::uint32_t frame, const SceneChange& change) {
    std::lock_guard lock(mutex_);
    light_.ChangeAt(frame, change);
}

void VideoStream::ScheduleSceneChange(std::uint32_t frame, unsigned percent,
                                      Illuminant illuminant) {
    ScheduleSceneChange(frame, SceneChange{percent, illuminant});
}

SceneLight VideoStream::CurrentSceneLight() const {
    std::lock_guard lock(mutex_);
    return light_.Current();
}

void VideoStream::SetQuality(unsigned quality) {
    std::lock_guard lock(mutex_);
    // Example: 0 becomes kLowestQuality and 99 becomes kHighestQuality.
    quality_ = std::clamp(quality, kLowestQuality, kHighestQuality);
}

unsigned VideoStream::Quality() const {
    std::lock_guard lock(mutex_);
    return quality_;
}

void VideoStream::SetFramePeriod(std::uint32_t busFrames) {
    std::lock_guard lock(mutex_);
    sequencer_.SetFramePeriod(busFrames);
}

void VideoStream::PressButton() {
    std::lock_guard lock(mutex_);
    sequencer_.PressButton();
}

void VideoStream::ReleaseButton() {
    std::lock_guard lock(mutex_);
    sequencer_.ReleaseButton();
}

void VideoStream::HoldButtonDuring(std::uint32_t first, std::uint32_t frames) {
    std::lock_guard lock(mutex_);
    sequencer_.HoldButtonDuring(first, frames);
}

void VideoStream::ScheduleFault(std::uint32_t frame, StreamFault fault) {
    std::lock_guard lock(mutex_);
    sequencer_.ScheduleFault(frame, fault);
}

void VideoStream::ClearFaults() {
    std::lock_guard lock(mutex_);
    sequencer_.ClearFaults();
}

bool VideoStream::WaitForFrame() {
    std::unique_lock lock(mutex_);
    // No timeout: returns once streaming stops, a frame waits, or one is being sent; the result is
    // false only when the stream stopped.
    wake_.wait(lock, [this] { return !wanted_ || !ready_.empty() || sequencer_.Sending(); });
    return wanted_;
}

StreamCounters VideoStream::Counters() const {
    std::lock_guard lock(mutex_);
    return sequencer_.counters();
}

std::uint32_t VideoStream::FramesPrepared() const {
    std::lock_guard lock(mutex_);
    return framesPrepared_;
}

}  // namespace sim
