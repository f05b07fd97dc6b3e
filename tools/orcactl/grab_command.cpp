/*
 * Parses the grab options, makes sure the output folder exists, builds the grab graph and writes
 * one bitmap per picture. For each picture, NextSample waits until the SampleCounter passes the
 * last count seen, pressing the button for the still pin. The grabber's current buffer is then
 * converted to bitmap rows and written as grab-NNNN.bmp, and the progress line is updated. Whether
 * the grab succeeds or fails, the graph is stopped and the grabber's callback cleared before the
 * counter is released.
 */
#include "tools/orcactl/grab_command.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "tools/orcactl/arguments.h"
#include "tools/orcactl/grab_graph.h"
#include "tools/orcactl/output.h"
#include "tools/orcactl/picture_files.h"

namespace orcactl {
namespace {

constexpr const char* kGrabUsage =
    "usage: orcactl grab [--frames N] [--out DIR] [--pin capture|still]";
// This is the upper bound --frames accepts.
constexpr unsigned kMostFrames = 100000;
// How long a new sample may take on the capture pin; the still pin waits a while after each
// press, pressing again when no picture came (a press while the sensor settles makes none), up
// to kStillTimeout in all.
constexpr auto kCaptureTimeout = std::chrono::seconds(10);
constexpr auto kPressInterval = std::chrono::seconds(1);
constexpr auto kStillTimeout = std::chrono::seconds(30);

// Rewritten in place on a terminal, a line a second otherwise.
class GrabProgress {
  public:
    // Whether stderr is a terminal is decided once, when the object is built.
    explicit GrabProgress(unsigned total) : total_(total), tty_(isatty(STDERR_FILENO) != 0) {}
    // Ends the rewritten terminal line, so later output starts on a line of its own.
    ~GrabProgress() {
        if (tty_ && shown_) {
            std::cerr << "\n";
        }
    }
    void Update(unsigned done) {
        const auto now = std::chrono::steady_clock::now();
        // An update within 200 ms (terminal) or 1 s (otherwise) of the last one is skipped, but
        // the final count always passes this check. For example, a picture every 50 ms on a
        // terminal shows about every fourth count.
        if (done != total_ && now - lastShown_ < std::chrono::milliseconds(tty_ ? 200 : 1000)) {
            return;
        }
        // Off a terminal, a single-picture grab shows no progress; on a terminal it still does.
        if (!tty_ && total_ <= 1) {
            return;  // one picture needs no progress line
        }
        lastShown_ = now;
        shown_ = true;
        std::cerr << (tty_ ? "\r" : "") << "grabbed " << done << "/" << total_
                  << (tty_ ? "" : "\n") << std::flush;
    }

  private:
    const unsigned total_;
    const bool tty_;
    bool shown_ = false;
    // A zero time point, so the first Update passes the interval check.
    std::chrono::steady_clock::time_point lastShown_{};
};

// Numbers are zero-padded to four digits: 7 gives grab-0007.bmp. Larger numbers simply widen, so
// 100000 gives grab-100000.bmp.
std::string PictureName(unsigned number) {
    char name[32];
    std::snprintf(name, sizeof(name), "grab-%04u.bmp", number);
    return name;
}

// Waits for the next sample; for the still pin it presses the button until one comes.
std::optional<unsigned long> NextSample(SampleCounter& counter, unsigned long seen, bool still,
                                        const PressButton& press, std::string* error) {
    // The capture pin gets one wait of up to kCaptureTimeout for the count to pass `seen`.
    if (!still) {
        auto count = counter.WaitPast(seen, kCaptureTimeout);
        if (!count) {
            *error = "no new frame reached the sample grabber in " +
                     std::to_string(kCaptureTimeout.count()) + " s";
        }
        return count;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStillTimeout;
    // Each press is followed by a wait of up to kPressInterval, until kStillTimeout has passed
    // since the first press, which is about 30 presses. A press that fails returns at once with
    // the press's error.
    while (std::chrono::steady_clock::now() < deadline) {
        if (!press(error)) {
            return std::nullopt;
        }
        if (auto count = counter.WaitPast(seen, kPressInterval)) {
            return count;
        }
    }
    *error = "no still picture reached the sample grabber in " +
             std::to_string(kStillTimeout.count()) + " s of button presses";
    return std::nullopt;
}

int Grab(GrabGraph& g, const GrabOptions& options, SampleCounter& counter, const PressButton& press,
         std::ostream& out) {
    if (options.still) {
        out << "the still pin sends a picture at each press of the camera's button: pressing it "
               "for each of the "
            << options.frames << (options.frames == 1 ? " picture\n" : " pictures\n")
            << std::flush;
    }
    GrabProgress progress(options.frames);
    std::vector<std::uint8_t> frame;
    // This holds the last counter value. When several samples arrive between waits, only the
    // grabber's current buffer is written, so the samples in between are not saved.
    unsigned long seen = 0;
    for (unsigned number = 1; number <= options.frames; ++number) {
        std::string error;
        const auto count = NextSample(counter, seen, options.still, press, &error);
        if (!count) {
            return Fail(error);
        }
        seen = *count;
        LONG size = 0;
        // The first call, with a null buffer, asks only for the size; the second fills the resized
        // vector.
        HRESULT result = g.grabber->GetCurrentBuffer(&size, nullptr);
        if (SUCCEEDED(result) && size > 0) {
            frame.resize(static_cast<std::size_t>(size));
            result = g.grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(frame.data()));
        }
        if (FAILED(result) || size <= 0) {
            return Fail("the sample grabber gave no frame: " +
                        HresultText(FAILED(result) ? result : E_FAIL));
        }
        // The vector is trimmed to the size the second call reported.
        frame.resize(static_cast<std::size_t>(size));
        // Empty rows mean the buffer size does not fit a width x height RGB32 picture.
        const std::vector<std::uint8_t> rows = Rgb32ToBitmapRows(frame, g.width, g.height);
        if (rows.empty()) {
            // The height is taken as an absolute value because a negative height marks a top-down
            // frame.
            return Fail("the sample grabber's frame holds " + std::to_string(size) +
                        " bytes, not a " + std::to_string(g.width) + "x" +
                        std::to_string(std::abs(g.height)) + " RGB32 picture");
        }
        if (!WriteBitmap(options.out / PictureName(number), g.width, std::abs(g.height), rows,
                         &error)) {
            return Fail(error);
        }
        progress.Update(number);
    }
    // For example, three frames report "grab-0001.bmp to grab-0003.bmp"; a single frame names only
    // the first file.
    out << "wrote " << options.frames << (options.frames == 1 ? " picture" : " pictures") << " ("
        << g.width << "x" << std::abs(g.height) << ", 24-bit) to " << options.out.string() << ": "
        << PictureName(1);
    if (options.frames > 1) {
        out << " to " << PictureName(options.frames);
    }
    out << "\n";
    return 0;
}

}  // namespace

std::optional<GrabOptions> ParseGrabOptions(const std::vector<std::string>& command,
                                            std::string* problem) {
    GrabOptions options;
    for (std::size_t i = 1; i < command.size(); ++i) {
        const std::string& word = command[i];
        // Every operand must be one of the three options followed by its value. A repeated option
        // overrides the earlier one.
        const bool takesValue = word == "--frames" || word == "--out" || word == "--pin";
        if (!takesValue) {
            *problem = "unknown operand " + Quoted(word) + " of grab (" + kGrabUsage + ")";
            return std::nullopt;
        }
        if (i + 1 == command.size()) {
            *problem = word + " needs a value (" + kGrabUsage + ")";
            return std::nullopt;
        }
        const std::string& value = command[++i];
        if (word == "--frames") {
            const auto frames = ParseNumber(value, kMostFrames);
            // Zero is parsed but refused, so frames range from 1 to kMostFrames.
            if (!frames || *frames == 0) {
                *problem = "--frames takes a number from " + RangeText(1, kMostFrames) +
                           ", not " + Quoted(value);
                return std::nullopt;
            }
            options.frames = *frames;
        } else if (word == "--out") {
            if (value.empty()) {
                *problem = "--out takes a folder";
                return std::nullopt;
            }
            options.out = value;
        } else if (value == "capture" || value == "still") {
            options.still = value == "still";
        } else {
            *problem = "--pin takes capture or still, not " + Quoted(value);
            return std::nullopt;
        }
    }
    return options;
}

int RunGrab(const GrabOptions& options, const PressButton& press, std::ostream& out) {
    std::error_code created;
    std::filesystem::create_directories(options.out, created);
    // Creation errors and an existing path that is not a folder both stop the grab before the
    // graph is built.
    if (created || !std::filesystem::is_directory(options.out)) {
        return Fail("cannot use '" + options.out.string() + "' for the pictures: " +
                    (created ? created.message() : std::string("not a folder")));
    }
    // The counter lives outside the graph's block, so the callback pointer the grabber holds stays
    // valid until it is cleared below.
    com::ComPtr<SampleCounter> counter = com::ComPtr<SampleCounter>::Attach(new SampleCounter());
    int code = 0;
    {
        GrabGraph graph;
        std::string error;
        if (FAILED(BuildGrabGraph(graph, options.still, counter.Get(), &error))) {
            code = Fail(error);
        } else {
            code = Grab(graph, options, *counter.Get(), press, out);
        }
        // Whatever parts of the graph were set up are stopped and cleared, even when building or
        // grabbing failed.
        if (graph.control) {
            graph.control->Stop();
        }
        if (graph.grabber) {
            graph.grabber->SetCallback(nullptr, 0);
        }
    }
    return code;
}

}  // namespace orcactl
