// A video pin's frames read in batches, as orcactl stream reads them: each batch opens the pin
// (640 x 480 RGB24), keeps reads waiting side by side, lets the stream settle, measures the
// process's CPU time over the batch and closes the pin again. The reference side of the
// delivery benchmarks.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/status_text.h"
#include "platform/streamclass/client.h"
#include "tools/host/camera_host.h"
#include "tools/orcactl/arguments.h"
#include "tools/orcactl/read_queue.h"

namespace bench {

constexpr ULONG kVideoPin = 0;
constexpr ULONG kReadTimeoutMs = 5000;
// Reads kept waiting on the pin, as orcactl stream keeps them.
constexpr std::size_t kReadsQueued = 3;
// Frames delivered before the batch is measured: the driver drops the first frames while the
// sensor settles, and the pipeline fills.
constexpr unsigned kSettlingFrames = 5;
// Reads in a row that bring no frame before the camera counts as silent.
constexpr unsigned kGivingUpAfter = 200;

inline double MedianOf(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

inline double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

[[noreturn]] inline void Fail(const std::string& what, NTSTATUS status) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), kernel::StatusText(status).c_str());
    std::exit(1);
}

// A filter of the camera, and the CPU time of each batch read from its video pin.
class PinBatches {
  public:
    PinBatches(const char* name, std::unique_ptr<streamclass::KsFilter> filter)
        : name_(name), filter_(std::move(filter)) {
        std::vector<std::vector<std::uint8_t>> ranges;
        const NTSTATUS status = filter_->PinDataRanges(kVideoPin, &ranges);
        if (!NT_SUCCESS(status) || ranges.empty() || ranges[0].size() < sizeof(range_)) {
            Fail(std::string(name_) + ": no video formats", status);
        }
        std::memcpy(&range_, ranges[0].data(), sizeof(range_));  // 640 x 480 RGB24
        format_ = host::FormatOfRange(&range_);
    }

    // Streams a batch of `frames` frames; the CPU time per delivered frame.
    double Batch(unsigned frames) {
        std::unique_ptr<streamclass::KsPin> pin;
        NTSTATUS status;
        {
            // Opening the pin waits for the sensor's start; that is not what is measured.
            kernel::clock::ScopedTimeScale fastWaits(orcactl::kFastTimeScale);
            status = filter_->OpenPin(kVideoPin, &format_.DataFormat, &pin);
        }
        if (!NT_SUCCESS(status)) {
            Fail(std::string(name_) + ": open the video pin", status);
        }
        for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            if (!NT_SUCCESS(status = pin->SetState(state))) {
                Fail(std::string(name_) + ": run the video pin", status);
            }
        }
        const ULONG size = format_.VideoInfoHeader.bmiHeader.biSizeImage;
        double perFrame = 0;
        {
            orcactl::ReadQueue reads(*pin, size, kReadsQueued);
            if (!NT_SUCCESS(status = reads.Start())) {
                Fail(std::string(name_) + ": begin the reads", status);
            }
            Deliver(reads, kSettlingFrames);
            const double start = ProcessCpuSeconds();
            Deliver(reads, frames);
            perFrame = (ProcessCpuSeconds() - start) / frames;
            pin->SetState(KSSTATE_PAUSE);
            pin->SetState(KSSTATE_STOP);
        }  // the reads still waiting are cancelled and collected before the pin closes
        pin->Close();
        costs_.push_back(perFrame);
        return perFrame;
    }

    double MedianCost() const { return MedianOf(costs_); }

  private:
    void Deliver(orcactl::ReadQueue& reads, unsigned frames) {
        const ULONG size = format_.VideoInfoHeader.bmiHeader.biSizeImage;
        unsigned empty = 0;
        for (unsigned delivered = 0; delivered < frames;) {
            streamclass::KsReadResult result;
            const NTSTATUS status = reads.Next(kReadTimeoutMs, &result);
            if (NT_SUCCESS(status) && result.dataUsed == size) {
                ++delivered;
                empty = 0;
            } else if (status != STATUS_CANCELLED && !NT_SUCCESS(status)) {
                Fail(std::string(name_) + ": read", status);
            } else if (++empty == kGivingUpAfter) {
                Fail(std::string(name_) + ": the camera delivers no frames", status);
            }
        }
    }

    const char* name_;
    std::unique_ptr<streamclass::KsFilter> filter_;
    KS_DATARANGE_VIDEO range_{};
    KS_DATAFORMAT_VIDEOINFOHEADER format_{};
    std::vector<double> costs_;
};

}  // namespace bench
