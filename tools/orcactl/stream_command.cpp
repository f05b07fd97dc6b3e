#include "tools/orcactl/stream_command.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/status_text.h"
#include "platform/streamclass/ksmedia.h"
#include "tools/host/camera_host.h"
#include "tools/orcactl/arguments.h"
#include "tools/orcactl/output.h"
#include "tools/orcactl/picture_files.h"
#include "tools/orcactl/read_queue.h"
#include "tools/orcactl/stop_signal.h"
#include "tools/orcactl/video_out.h"

namespace orcactl {
namespace {

constexpr ULONG kVideoPin = 0;
constexpr ULONG kStillPin = 1;
// A frame takes at most a few hundred milliseconds even at the lowest frame rate; a read that
// waits this long means the camera sends nothing.
constexpr ULONG kReadTimeoutMs = 5000;
// Reads the driver cancels one after the other before we give up on the camera.
constexpr unsigned kMaxCancelledInARow = 50;
// Reads kept waiting on the video pin.
constexpr size_t kReadsQueued = 3;
// The largest width and height --format takes, and the most frames a stream receives.
constexpr unsigned kMaxSide = 4096;
constexpr unsigned kMaxFrames = 1000000;

// The error for a --frames that is no number or out of range.
std::string FramesError(std::string_view text) {
    return "--frames takes a number of frames from " + RangeText(0, kMaxFrames) +
           " (0: until interrupted), not " + Quoted(text);
}

std::string FormatName(const StreamOptions& options) {
    return std::to_string(options.width) + "x" + std::to_string(options.height) +
           (options.mjpg ? ":mjpg" : ":rgb24");
}

std::optional<StreamOptions> ParseFormat(std::string_view text, StreamOptions options,
                                         std::string* error) {
    std::string_view size = text;
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view kind = text.substr(colon + 1);
        size = text.substr(0, colon);
        if (kind == "rgb24") {
            options.mjpg = false;
        } else if (kind == "mjpg") {
            options.mjpg = true;
        } else {
            *error = "--format takes WxH[:rgb24|:mjpg], not " + Quoted(text);
            return std::nullopt;
        }
    }
    const std::size_t x = size.find('x');
    const auto width =
        x == std::string_view::npos ? std::nullopt : ParseNumber(size.substr(0, x), kMaxSide);
    const auto height =
        x == std::string_view::npos ? std::nullopt : ParseNumber(size.substr(x + 1), kMaxSide);
    if (!width || !height || *width == 0 || *height == 0) {
        *error = "--format takes WxH[:rgb24|:mjpg], W and H from " + RangeText(1, kMaxSide) +
                 ", for example 640x480 or 352x288:mjpg, not " + Quoted(text);
        return std::nullopt;
    }
    options.width = static_cast<LONG>(*width);
    options.height = static_cast<LONG>(*height);
    return options;
}

// The pin's data range that offers the requested format, as the client asks for it.
bool FindRange(streamclass::KsFilter& filter, ULONG pin, const StreamOptions& options,
               std::vector<std::uint8_t>* range, std::string* error) {
    std::vector<std::vector<std::uint8_t>> ranges;
    const NTSTATUS status = filter.PinDataRanges(pin, &ranges);
    if (!NT_SUCCESS(status)) {
        *error = "cannot read the formats of pin " + std::to_string(pin) + ": " +
                 kernel::StatusText(status);
        return false;
    }
    const GUID& subtype = options.mjpg ? KSDATAFORMAT_SUBTYPE_MJPG : KSDATAFORMAT_SUBTYPE_RGB24;
    for (auto& bytes : ranges) {
        if (bytes.size() < sizeof(KS_DATARANGE_VIDEO)) {
            continue;
        }
        KS_DATARANGE_VIDEO video;
        std::memcpy(&video, bytes.data(), sizeof(video));
        if (video.DataRange.SubFormat == subtype &&
            video.VideoInfoHeader.bmiHeader.biWidth == options.width &&
            video.VideoInfoHeader.bmiHeader.biHeight == options.height) {
            *range = std::move(bytes);
            return true;
        }
    }
    *error = "the camera does not offer " + FormatName(options) + " on pin " + std::to_string(pin) +
             " (see orcactl formats)";
    return false;
}

// Asks the driver for the format that matches `range`, the way a client negotiates it.
bool Negotiate(streamclass::KsFilter& filter, ULONG pin, const std::vector<std::uint8_t>& range,
               std::vector<std::uint8_t>* format, std::string* error) {
    const auto* request = reinterpret_cast<const KSDATARANGE*>(range.data());
    ULONG needed = 0;
    NTSTATUS status = filter.DataIntersection(pin, request, nullptr, 0, &needed);
    if (status == STATUS_BUFFER_OVERFLOW && needed >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
        format->assign(needed, 0);
        status = filter.DataIntersection(pin, request, format->data(), needed, &needed);
    }
    if (!NT_SUCCESS(status)) {
        *error = "the driver refused the format: " + kernel::StatusText(status);
        return false;
    }
    format->resize(needed);
    return true;
}

NTSTATUS RunPin(streamclass::KsPin& pin) {
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        const NTSTATUS status = pin.SetState(state);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

void StopPin(streamclass::KsPin& pin) {
    pin.SetState(KSSTATE_PAUSE);
    pin.SetState(KSSTATE_STOP);
}

// Keeps one read waiting on the still pin until the pin is closed, and writes every still that
// arrives.
class StillReader {
  public:
    StillReader(streamclass::KsPin& pin, const StreamOptions& options, const VideoShape& shape,
                ULONG size)
        : pin_(pin), options_(options), shape_(shape), buffer_(size), thread_([this] { Run(); }) {}
    ~StillReader() { Join(); }
    StillReader(const StillReader&) = delete;
    StillReader& operator=(const StillReader&) = delete;

    // Call after the pin was closed: closing cancels the waiting read.
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    unsigned Stills() const { return stills_.load(); }
    const std::string& Error() const { return error_; }

  private:
    void Run() {
        for (;;) {
            streamclass::KsReadResult result;
            const NTSTATUS status = pin_.Read(buffer_.data(), static_cast<ULONG>(buffer_.size()),
                                              streamclass::kInfinite, &result);
            if (status == STATUS_CANCELLED) {
                continue;  // a still the driver dropped; keep waiting
            }
            if (!NT_SUCCESS(status)) {
                return;  // the pin was closed
            }
            if (result.dataUsed == 0) {
                continue;
            }
            const unsigned number = stills_.fetch_add(1);
            const auto still = std::span<const std::uint8_t>(buffer_.data(), result.dataUsed);
            // The bytes of the picture, as written: a JPEG still ends at its end-of-image marker.
            Note("still " + std::to_string(number) + " received (" +
                 std::to_string(shape_.mjpg ? JpegLength(still) : still.size()) + " bytes)");
            const std::filesystem::path path = StillPath(options_.out, shape_.mjpg, number);
            if (!options_.out.empty() && !path.empty() && error_.empty()) {
                WritePicture(path, shape_, still, &error_);
            }
        }
    }

    streamclass::KsPin& pin_;
    const StreamOptions& options_;
    const VideoShape shape_;
    std::vector<std::uint8_t> buffer_;
    std::atomic<unsigned> stills_{0};
    std::string error_;
    std::thread thread_;
};

// The progress line: rewritten in place on a terminal, a line a second otherwise.
class Progress {
  public:
    explicit Progress(unsigned total) : total_(total), tty_(isatty(STDERR_FILENO) != 0) {}

    void Update(unsigned frames, LONGLONG dropped, bool final = false) {
        const auto now = Clock::now();
        if (!final && now - lastShown_ < std::chrono::milliseconds(tty_ ? 200 : 1000)) {
            return;
        }
        lastShown_ = now;
        std::cerr << (tty_ ? "\r" : "") << "frames " << frames
                  << (total_ != 0 ? "/" + std::to_string(total_) : std::string()) << "  "
                  << FramesPerSecond(frames) << " fps  dropped " << dropped
                  << (tty_ && !final ? "   " : "\n") << std::flush;
    }

    std::string FramesPerSecond(unsigned frames) const {
        char text[32];
        std::snprintf(text, sizeof(text), "%.1f", frames / Seconds());
        return text;
    }

    // The stream's time: up to now, or up to Stop once it has stopped, so that the last progress
    // line and the summary give the same figures.
    double Seconds() const {
        const double seconds =
            std::chrono::duration<double>(end_.value_or(Clock::now()) - start_).count();
        return seconds > 1e-6 ? seconds : 1e-6;
    }

    void Stop() { end_ = Clock::now(); }

  private:
    using Clock = std::chrono::steady_clock;
    const unsigned total_;
    const bool tty_;
    const Clock::time_point start_ = Clock::now();
    std::optional<Clock::time_point> end_;
    Clock::time_point lastShown_{};
};

// Called at the first delivered frame. The driver drops the camera's first frames while the
// sensor settles: a button pressed in them is seen (and counted) but there is no frame to make a
// still of. True when it warned of that.
bool WarnOfEarlyButton(host::CameraHost& host, const StreamOptions& options) {
    // The delivered frame is the last one the camera finished.
    const std::uint32_t sent = host.Camera().Stream().Counters().framesSent;
    const std::uint32_t firstDelivered = sent == 0 ? 0 : sent - 1;
    if (!options.buttonAt || *options.buttonAt >= firstDelivered) {
        return false;
    }
    Note("orcactl: warning: the button press at camera frame " + std::to_string(*options.buttonAt) +
         " came while the driver still dropped the frames of the sensor's start (the first "
         "frame delivered is the camera's frame " +
         std::to_string(firstDelivered) + "): it is counted but makes no still");
    return true;
}

}  // namespace

std::optional<StreamOptions> ParseStreamOptions(const std::vector<std::string>& operands,
                                                std::string* error) {
    StreamOptions options;
    for (std::size_t i = 0; i < operands.size(); ++i) {
        const std::string& operand = operands[i];
        // The simulated camera's scene and the loops' report.
        if (const SceneParse scene = ParseSceneOption(operands, i, options.scene, error);
            scene != SceneParse::NotMine) {
            if (scene == SceneParse::Failed) {
                return std::nullopt;
            }
            continue;
        }
        const bool takesValue = operand == "--format" || operand == "--frames" ||
                                operand == "--out" || operand == "--button-at" ||
                                operand == "--set";
        if (takesValue && i + 1 >= operands.size()) {
            *error = operand + " needs a value";
            return std::nullopt;
        }
        if (operand == "--format") {
            auto parsed = ParseFormat(operands[++i], options, error);
            if (!parsed) {
                return std::nullopt;
            }
            options = *parsed;
        } else if (operand == "--frames" || operand == "--button-at") {
            const std::string& text = operands[++i];
            const auto number = ParseNumber(text, kMaxFrames);
            if (!number) {
                // The button's frame is checked against --frames once that is known.
                *error = operand == "--frames"
                             ? FramesError(text)
                             : "--button-at takes a camera frame from " +
                                   RangeText(0, kMaxFrames - 1) + ", not " + Quoted(text);
                return std::nullopt;
            }
            if (operand == "--frames") {
                options.frames = *number;
            } else {
                options.buttonAt = *number;
            }
        } else if (operand == "--out") {
            if (operands[++i].empty()) {
                *error = "--out needs a folder, a video file or -";
                return std::nullopt;
            }
            options.out = operands[i];
        } else if (operand == "--set") {
            const auto setting = ParseStreamSetting(operands[++i], error);
            if (!setting) {
                return std::nullopt;
            }
            options.settings.push_back(*setting);
        } else if (operand == "--still") {
            options.still = true;
        } else if (operand == "--fast") {
            options.fast = true;
        } else if (ParseFaultOption(operands, i, options.faults, error)) {
            if (!error->empty()) {
                return std::nullopt;
            }
        } else {
            *error = "unknown stream option " + Quoted(operand) + " (see orcactl --help)";
            return std::nullopt;
        }
    }
    if (options.buttonAt && options.frames != 0 && *options.buttonAt >= options.frames) {
        *error = "--button-at takes a frame from 0 to " + std::to_string(options.frames - 1) +
                 " (below --frames " + std::to_string(options.frames) + "), not " +
                 std::to_string(*options.buttonAt);
        return std::nullopt;
    }
    if (const auto unfit =
            options.out.empty() ? std::nullopt : CheckOut(options.out, options.mjpg)) {
        *error = *unfit;
        return std::nullopt;
    }
    if (!FinishSceneOptions(options.scene, error) ||
        !CheckFaultOptions(options.faults, options.frames, error)) {
        return std::nullopt;
    }
    return options;
}

int RunStream(host::CameraHost* host, streamclass::KsFilter& filter, const StreamOptions& options,
              const DeliveredFrame& delivered) {
    // From here Ctrl-C and SIGTERM stop the stream in order.
    const StopSignal stopSignal;
    std::string error;
    std::vector<std::uint8_t> range;
    std::vector<std::uint8_t> format;
    if (!FindRange(filter, kVideoPin, options, &range, &error) ||
        !Negotiate(filter, kVideoPin, range, &format, &error)) {
        return Fail(error);
    }
    const auto* videoFormat = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format.data());
    const ULONG frameBytes = videoFormat->VideoInfoHeader.bmiHeader.biSizeImage;
    const VideoShape shape{options.width, options.height, options.mjpg,
                           videoFormat->VideoInfoHeader.AvgTimePerFrame};
    std::unique_ptr<VideoOut> out;
    if (!options.out.empty()) {
        out = OpenVideoOut(options.out, shape, &error);
        if (!out) {
            return Fail(error);
        }
    }
    bool outFailed = false;
    // With the video on stdout, stdout carries nothing else.
    std::ostream& summary = options.out == "-" ? std::cerr : std::cout;

    std::unique_ptr<streamclass::KsPin> video;
    NTSTATUS status;
    {
        // Opening the pin starts capture, which waits for the sensor; streaming starts with the
        // run, in real time.
        kernel::clock::ScopedTimeScale fastWaits(options.waitScale);
        status =
            filter.OpenPin(kVideoPin, reinterpret_cast<const KSDATAFORMAT*>(format.data()), &video);
    }
    if (status == STATUS_DEVICE_BUSY) {
        return Fail("cannot open the video pin: another program streams from the camera (the pin "
                    "takes one at a time; " + kernel::StatusText(status) + ")");
    }
    if (!NT_SUCCESS(status)) {
        return Fail("cannot open the video pin with " + FormatName(options) + ": " +
                    kernel::StatusText(status));
    }
    const auto clock = std::make_shared<streamclass::KernelClock>();
    video->SetMasterClock(clock);

    // The still pin takes the video pin's format: the driver makes stills from video frames.
    std::unique_ptr<streamclass::KsPin> still;
    if (options.still) {
        status =
            filter.OpenPin(kStillPin, reinterpret_cast<const KSDATAFORMAT*>(format.data()), &still);
        if (!NT_SUCCESS(status)) {
            return Fail("cannot open the still pin: " + kernel::StatusText(status));
        }
    }
    if (const int refused = ApplyStreamSettings(filter, options.settings); refused != 0) {
        return refused;
    }
    // Stream time, and with it the driver's count of frames that never came, starts with the run,
    // and so do the command's own figures.
    clock->Start();
    Progress progress(options.frames);
    status = RunPin(*video);
    if (NT_SUCCESS(status) && still) {
        status = RunPin(*still);
    }
    if (!NT_SUCCESS(status)) {
        return Fail("cannot run the stream: " + kernel::StatusText(status));
    }
    std::unique_ptr<StillReader> stillReader;
    if (still) {
        stillReader = std::make_unique<StillReader>(*still, options, shape, frameBytes);
    }

    std::cerr << "streaming " << FormatName(options) << " (" << frameBytes << " bytes a frame)\n";
    ReadQueue reads(*video, frameBytes, kReadsQueued);
    status = reads.Start();
    int exitCode = 0;
    if (!NT_SUCCESS(status)) {
        exitCode = Fail("cannot read from the video pin: " + kernel::StatusText(status));
    }
    unsigned frames = 0;
    unsigned cancelledInARow = 0;
    LONGLONG cancelled = 0;
    LONGLONG lastPicture = 0;  // the picture number of the last frame delivered
    // Frames the camera sent, or the stream time says it should have sent, that were not
    // delivered: the picture number counts them all, the reads the driver ended empty among them.
    const auto dropped = [&] {
        return std::max<LONGLONG>(cancelled, lastPicture - static_cast<LONGLONG>(frames));
    };
    FaultInjector faults(host, options.faults);
    bool buttonUnseen = false;
    int stoppedBy = 0;
    // A signal is seen between reads: the camera's next frame ends the read under way, and a
    // camera that sends nothing ends it after kReadTimeoutMs.
    while (exitCode == 0 && (options.frames == 0 || frames < options.frames)) {
        if ((stoppedBy = StopSignal::Received()) != 0) {
            Note(std::string("orcactl: ") + StopSignal::Name(stoppedBy) +
                 " received: stopping the stream");
            break;
        }
        streamclass::KsReadResult result;
        status = reads.Next(kReadTimeoutMs, &result);
        if (!NT_SUCCESS(status) && faults.CameraGone()) {
            const unsigned after = frames - faults.UnpluggedAt();
            exitCode = Fail(
                "the camera is gone: it was unplugged after frame " +
                std::to_string(faults.UnpluggedAt()) +
                (after == 0 ? std::string()
                            : " (" + std::to_string(after) + (after == 1 ? " frame" : " frames") +
                                  " already on the way arrived after it)") +
                "; every read has completed (the last " + kernel::StatusText(status) + ")");
            break;
        }
        if (status == STATUS_CANCELLED) {
            ++cancelled;  // the driver dropped the frame (damaged, or it did not decode)
            if (++cancelledInARow >= kMaxCancelledInARow) {
                exitCode = Fail("the camera delivers no frames (" +
                                std::to_string(cancelledInARow) + " reads in a row ended empty)");
                break;
            }
            continue;
        }
        if (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_PIPE_BROKEN) {
            exitCode = Fail(std::string(status == STATUS_PIPE_BROKEN
                                            ? "the device host is gone"
                                            : "the camera is gone: it was unplugged") +
                            " while frame " + std::to_string(frames) + " was awaited (" +
                            kernel::StatusText(status) + ")");
            break;
        }
        if (!NT_SUCCESS(status)) {
            exitCode = Fail("reading frame " + std::to_string(frames) +
                            " failed: " + kernel::StatusText(status));
            break;
        }
        if (result.dataUsed == 0) {
            continue;  // the stream was not running yet
        }
        cancelledInARow = 0;
        if (result.extendedHeader.size() >= sizeof(KS_FRAME_INFO)) {
            KS_FRAME_INFO info;
            std::memcpy(&info, result.extendedHeader.data(), sizeof(info));
            lastPicture = info.PictureNumber;
        }
        if (out && !out->Frame(reads.Frame(result.dataUsed), &error)) {
            if (out->ReaderGone()) {
                // The player at the other end of the pipe was closed: the stream has no one to
                // go to and ends as if stopped.
                Note("orcactl: " + error + ": stopping the stream");
                break;
            }
            outFailed = true;
            exitCode = Fail(error);
            break;
        }
        if (frames == 0 && host != nullptr) {
            buttonUnseen = WarnOfEarlyButton(*host, options);
        }
        if (delivered) {
            delivered(frames);
        }
        ++frames;
        progress.Update(frames, dropped());
        faults.AfterFrame(frames);
    }
    progress.Stop();
    progress.Update(frames, dropped(), true);
    faults.Finish();

    if (still) {
        StopPin(*still);
    }
    StopPin(*video);
    reads.Clear();
    if (still) {
        still->Close();  // cancels the waiting still read
        stillReader->Join();
        if (!stillReader->Error().empty()) {
            outFailed = true;
            if (exitCode == 0) {
                exitCode = Fail(stillReader->Error());
            }
        }
    }
    video->Close();
    // The video file is complete once the pins are closed: only now does it get its name.
    if (out && !outFailed && !out->Finish(&error)) {
        outFailed = true;
        if (exitCode == 0) {
            exitCode = Fail(error);
        }
    }
    if (stillReader && options.buttonAt && stillReader->Stills() == 0 && !buttonUnseen) {
        Note("orcactl: warning: the button press at camera frame " +
             std::to_string(*options.buttonAt) +
             " made no still (in fast mode the camera outruns the reads, and a press in frames "
             "that find no read waiting passes unseen)");
    }

    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.1f", progress.Seconds());
    summary << frames << " frames of " << FormatName(options) << " in " << seconds << " s ("
            << progress.FramesPerSecond(frames) << " fps), " << dropped() << " dropped";
    if (stillReader) {
        summary << ", " << stillReader->Stills() << " stills";
    }
    if (faults.FaultsInjected() != 0 || faults.Recoveries() != 0) {
        summary << ", " << faults.FaultsInjected() << " faults injected, " << faults.Recoveries()
                << " recoveries";
    }
    if (out && !outFailed) {
        summary << "; " << out->Where();
    }
    summary << "\n" << std::flush;
    if (exitCode == 0 && stoppedBy != 0) {
        return StopSignal::ExitCode(stoppedBy);
    }
    return exitCode;
}

}  // namespace orcactl
