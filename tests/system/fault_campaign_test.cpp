// The fault campaign: streams from the simulated camera through the driver while faults are
// injected at seeded random points: damaged packets, failed transfers, stalled control transfers,
// an allocation failure at each allocation of a stream start, the camera pulled out at any moment
// of open, run, stop and close, and power cycles. After every run the device either streams again
// or reports the removal, and nothing is left: no pool block, IRP, handle or system thread, and no
// request block completed twice or never (the port reports those as kernel faults).
//
// Every run prints its seed when it fails. ORCA_FAULT_SEED=<seed> ORCA_FAULT_RUNS=1 replays it;
// ORCA_FAULT_RUNS alone sets the number of runs of each kind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/streamclass/ksmedia.h"
#include "tests/support/kernel_baseline.h"
#include "tests/support/temp_root.h"
#include "tools/host/camera_host.h"

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr unsigned kDefaultRuns = 2;  // every step is many times slower there
constexpr ULONG64 kAllocationStride = 4;
#else
constexpr ULONG64 kAllocationStride = 1;
constexpr unsigned kDefaultRuns = 6;
#endif
// ORCA_FAULT_SEED also shifts the allocation walk of the sanitizer builds, which takes every
// kAllocationStride-th allocation only.
constexpr ULONG kReadTimeoutMs = 5000;
constexpr ULONG kVideoPin = 0;
// A camera that is gone cancels every read; a damaged frame cancels one.
constexpr unsigned kCancelledInARowMeansGone = 20;
constexpr LONG kWidth = 160;  // the smallest pictures keep a run short
constexpr LONG kHeight = 120;

unsigned EnvNumber(const char* name, unsigned fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::strtoul(text, nullptr, 0))
                                            : fallback;
}

unsigned BaseSeed() {
    static const unsigned seed = EnvNumber("ORCA_FAULT_SEED", std::random_device{}());
    return seed;
}

unsigned Runs() {
    return EnvNumber("ORCA_FAULT_RUNS", kDefaultRuns);
}

struct Tally {
    unsigned delivered = 0;
    unsigned cancelled = 0;
    unsigned failed = 0;
};

// One client of the camera: a filter and the video pin.
class Client {
  public:
    explicit Client(host::CameraHost& host) : host_(host) {}

    NTSTATUS Open() {
        NTSTATUS status = host_.OpenFilter(&filter_);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        std::vector<std::vector<std::uint8_t>> ranges;
        status = filter_->PinDataRanges(kVideoPin, &ranges);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        for (const auto& bytes : ranges) {
            KS_DATARANGE_VIDEO range;
            std::memcpy(&range, bytes.data(), std::min(bytes.size(), sizeof(range)));
            if (bytes.size() < sizeof(range) ||
                range.DataRange.SubFormat != KSDATAFORMAT_SUBTYPE_RGB24 ||
                range.VideoInfoHeader.bmiHeader.biWidth != kWidth ||
                range.VideoInfoHeader.bmiHeader.biHeight != kHeight) {
                continue;
            }
            KS_DATAFORMAT_VIDEOINFOHEADER format{};
            ULONG bytesReturned = 0;
            status = filter_->DataIntersection(kVideoPin, &range.DataRange, &format, sizeof(format),
                                               &bytesReturned);
            if (!NT_SUCCESS(status)) {
                return status;
            }
            frameBytes_ = format.VideoInfoHeader.bmiHeader.biSizeImage;
            buffer_.assign(frameBytes_, 0);
            return filter_->OpenPin(kVideoPin, &format.DataFormat, &pin_);
        }
        return STATUS_NOT_FOUND;
    }

    NTSTATUS Run() {
        for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            const NTSTATUS status = pin_->SetState(state);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        return STATUS_SUCCESS;
    }

    NTSTATUS Stop() {
        pin_->SetState(KSSTATE_PAUSE);
        return pin_->SetState(KSSTATE_STOP);
    }

    // Reads until `frames` arrived, or `reads` reads were made, or a read failed outright.
    Tally Read(unsigned frames, unsigned reads) {
        Tally tally;
        unsigned cancelledInARow = 0;
        for (unsigned i = 0; i < reads && tally.delivered < frames; ++i) {
            streamclass::KsReadResult result;
            const NTSTATUS status =
                pin_->Read(buffer_.data(), frameBytes_, kReadTimeoutMs, &result);
            if (status == STATUS_CANCELLED) {
                tally.cancelled++;
                if (++cancelledInARow == kCancelledInARowMeansGone) {
                    break;
                }
                continue;
            }
            cancelledInARow = 0;
            if (!NT_SUCCESS(status)) {
                tally.failed++;
                break;
            } else if (result.dataUsed != 0) {
                tally.delivered++;
            }
        }
        return tally;
    }

    bool HasPin() const { return pin_ != nullptr; }
    streamclass::KsPin& Pin() { return *pin_; }

    NTSTATUS Close() {
        NTSTATUS status = STATUS_SUCCESS;
        if (pin_ != nullptr) {
            status = pin_->Close();
            pin_.reset();
        }
        filter_.reset();
        return status;
    }

  private:
    host::CameraHost& host_;
    std::unique_ptr<streamclass::KsFilter> filter_;
    std::unique_ptr<streamclass::KsPin> pin_;
    std::vector<std::uint8_t> buffer_;
    ULONG frameBytes_ = 0;
};

class FaultCampaign : public ::testing::Test {
  protected:
    // One installed system root for the whole program: the first installation is the slow part
    // of a device start.
    static void SetUpTestSuite() {
        root_ = new testing_support::TempRoot();
        host::CameraHost host;
        ASSERT_EQ(host.Install(), STATUS_SUCCESS);
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }

    void SetUp() override {
        baseline_.Take();
        previousHandler_ = kernel::SetFaultHandler([this](const std::string& message) {
            std::lock_guard lock(faultMutex_);
            faults_.push_back(message);
        });
    }

    void TearDown() override {
        kernel::pool::FailAllocation(0);
        kernel::SetFaultHandler(previousHandler_);
    }

    // A started camera in fast mode.
    std::unique_ptr<host::CameraHost> StartedHost() {
        auto host = std::make_unique<host::CameraHost>();
        EXPECT_EQ(host->Start(), STATUS_SUCCESS);
        host->Bus().SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
        host->Camera().Stream().SetFramePeriod(0);
        return host;
    }

    // The host is gone: everything it and the driver took must be back.
    void ExpectNothingLeft() {
        baseline_.ExpectNothingLeft();
        std::lock_guard lock(faultMutex_);
        for (const std::string& fault : faults_) {
            ADD_FAILURE() << "kernel fault: " << fault;
        }
        faults_.clear();
    }

    // The device streams again: a fresh open and run deliver frames.
    static void ExpectStreamsAgain(host::CameraHost& host) {
        Client client(host);
        ASSERT_EQ(client.Open(), STATUS_SUCCESS);
        ASSERT_EQ(client.Run(), STATUS_SUCCESS);
        EXPECT_EQ(client.Read(3, 60).delivered, 3u);
        EXPECT_EQ(client.Stop(), STATUS_SUCCESS);
        EXPECT_EQ(client.Close(), STATUS_SUCCESS);
    }

    // Runs `run` once per seed.
    template <typename Run>
    void Campaign(const char* kind, unsigned salt, Run run) {
        for (unsigned i = 0; i < Runs(); ++i) {
            const unsigned seed = BaseSeed() + i;
            SCOPED_TRACE(std::string(kind) + ": replay with ORCA_FAULT_SEED=" +
                         std::to_string(seed) + " ORCA_FAULT_RUNS=1");
            std::mt19937 random(seed ^ salt);
            std::string what;  // what the run did, for the checks after it
            run(random, what);
            SCOPED_TRACE(what);
            ExpectNothingLeft();
            if (HasFatalFailure()) {
                return;
            }
        }
    }

    static unsigned Pick(std::mt19937& random, unsigned low, unsigned high) {
        return std::uniform_int_distribution<unsigned>(low, high)(random);
    }

  private:
    static inline testing_support::TempRoot* root_ = nullptr;
    // The driver waits out sensor start-up and pipe drains on the kernel clock.
    kernel::clock::ScopedTimeScale fast_{25};
    testing_support::KernelBaseline baseline_;
    kernel::FaultHandler previousHandler_;
    std::mutex faultMutex_;
    std::vector<std::string> faults_;
};

TEST_F(FaultCampaign, DamagedPacketsAndFailedTransfersEachCostAtMostAFrame) {
    Campaign("stream faults", 0x51, [&](std::mt19937& random, std::string& what) {
        auto host = StartedHost();
        Client client(*host);
        ASSERT_EQ(client.Open(), STATUS_SUCCESS);
        ASSERT_EQ(client.Run(), STATUS_SUCCESS);
        ASSERT_EQ(client.Read(2, 40).delivered, 2u);
        sim::VideoStream& stream = host->Camera().Stream();
        const std::uint32_t now = stream.Counters().currentFrame;
        const unsigned faults = Pick(random, 1, 4);
        for (unsigned i = 0; i < faults; ++i) {
            const bool transfer = Pick(random, 0, 1) == 1;
            const std::uint32_t frame = now + Pick(random, 2, 12);
            stream.ScheduleFault(
                frame, transfer ? sim::StreamFault::FailedTransfer : sim::StreamFault::PacketError);
            what += (transfer ? "failed transfer at frame " : "packet error at frame ") +
                    std::to_string(frame) + "; ";
        }
        SCOPED_TRACE(what);
        const Tally tally = client.Read(16, 200);
        EXPECT_EQ(tally.failed, 0u);
        EXPECT_EQ(tally.delivered, 16u) << tally.cancelled << " reads cancelled";
        EXPECT_EQ(client.Stop(), STATUS_SUCCESS);
        EXPECT_EQ(client.Close(), STATUS_SUCCESS);
        ExpectStreamsAgain(*host);
    });
}

TEST_F(FaultCampaign, StalledControlTransfersFailTheStepTheyHitAndNothingElse) {
    Campaign("stalled controls", 0xC7, [&](std::mt19937& random, std::string& what) {
        auto host = StartedHost();
        Client client(*host);
        const unsigned phase = Pick(random, 0, 3);  // open, run, stream, stop
        const unsigned stalls = Pick(random, 1, 3);
        static const char* const kPhases[] = {"open", "run", "stream", "stop"};
        what = std::to_string(stalls) + " stalled control transfers from " + kPhases[phase];
        SCOPED_TRACE(what);
        if (phase == 0) {
            host->Camera().StallControls(stalls);
        }
        if (NT_SUCCESS(client.Open())) {
            if (phase == 1) {
                host->Camera().StallControls(stalls);
            }
            if (NT_SUCCESS(client.Run())) {
                if (phase == 2) {
                    host->Camera().StallControls(stalls);
                }
                client.Read(4, 40);
                if (phase == 3) {
                    host->Camera().StallControls(stalls);
                }
            }
            client.Stop();
        }
        EXPECT_EQ(client.Close(), STATUS_SUCCESS);
        host->Camera().ClearControlFaults();
        ExpectStreamsAgain(*host);
    });
}

TEST_F(FaultCampaign, AnAllocationFailureAtEachAllocationOfAStreamStartIsUndoneCleanly) {
    auto host = StartedHost();
    // Allocations an undisturbed open and run make; the failures walk through all of them.
    const ULONG64 before = kernel::pool::AllocationCount();
    {
        Client client(*host);
        ASSERT_EQ(client.Open(), STATUS_SUCCESS);
        ASSERT_EQ(client.Run(), STATUS_SUCCESS);
        client.Stop();
        client.Close();
    }
    const ULONG64 allocations = kernel::pool::AllocationCount() - before;
    ASSERT_GT(allocations, 0u);
    for (ULONG64 nth = 1 + BaseSeed() % kAllocationStride; nth <= allocations;
         nth += kAllocationStride) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(allocations));
        Client client(*host);
        kernel::pool::FailAllocation(nth);
        if (NT_SUCCESS(client.Open()) && NT_SUCCESS(client.Run())) {
            client.Read(1, 10);
        }
        kernel::pool::FailAllocation(0);
        if (client.HasPin()) {
            client.Stop();
        }
        EXPECT_EQ(client.Close(), STATUS_SUCCESS);
        ExpectStreamsAgain(*host);
        if (HasFailure()) {
            break;
        }
    }
    host.reset();
    ExpectNothingLeft();
}

TEST_F(FaultCampaign, UnplugAtAnyMomentEndsEveryReadOnceAndClosingStillWorks) {
    Campaign("unplug", 0xA3, [&](std::mt19937& random, std::string& what) {
        auto host = StartedHost();
        const unsigned phase = Pick(random, 0, 3);  // during open, run, stream, stop and close
        const unsigned delayUs = Pick(random, 0, 3000);
        static const char* const kPhases[] = {"open", "run", "stream", "stop and close"};
        what = std::string("unplug during ") + kPhases[phase] + ", " + std::to_string(delayUs) +
               " us in";
        SCOPED_TRACE(what);
        Client client(*host);
        std::atomic<bool> go{false};
        std::thread unplug([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            EXPECT_EQ(host->Unplug(), STATUS_SUCCESS);
        });
        if (phase == 0) {
            go = true;
        }
        if (NT_SUCCESS(client.Open())) {
            if (phase == 1) {
                go = true;
            }
            if (NT_SUCCESS(client.Run())) {
                if (phase == 2) {
                    go = true;
                }
                // Reads on until the removal when it comes now, a few frames otherwise.
                client.Read(phase == 2 ? 100000 : 3, phase == 2 ? 100000 : 40);
            }
            if (phase == 3) {
                go = true;
            }
            client.Stop();
        }
        go = true;
        client.Close();
        unplug.join();
        // The device reports its removal to a new client.
        std::unique_ptr<streamclass::KsFilter> filter;
        EXPECT_EQ(host->OpenFilter(&filter), STATUS_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(host->Bus().PendingIrps(host->PhysicalDevice()), 0u);
        host.reset();
    });
}

TEST_F(FaultCampaign, PowerCyclesInTheMiddleOfAStreamLoseNoRead) {
    Campaign("power", 0x9E, [&](std::mt19937& random, std::string& what) {
        auto host = StartedHost();
        Client client(*host);
        ASSERT_EQ(client.Open(), STATUS_SUCCESS);
        ASSERT_EQ(client.Run(), STATUS_SUCCESS);
        // A read waits while the device sleeps; it takes a frame after the power-up.
        std::atomic<NTSTATUS> result{STATUS_PENDING};
        Tally tally;
        std::thread reader([&] {
            tally = client.Read(6, 60);
            result = tally.failed == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
        });
        const unsigned delayUs = Pick(random, 0, 2000);
        const bool portLost = Pick(random, 0, 1) == 1;
        what = "power cycle " + std::to_string(delayUs) + " us into the stream" +
               (portLost ? ", the port disabled meanwhile" : "");
        SCOPED_TRACE(what);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        EXPECT_EQ(host->Device()->SetPowerState(PowerDeviceD3), STATUS_SUCCESS);
        if (portLost) {
            host->Bus().SetPortEnabled(host->PhysicalDevice(), false);
        }
        EXPECT_EQ(host->Device()->SetPowerState(PowerDeviceD0), STATUS_SUCCESS);
        reader.join();
        EXPECT_EQ(result.load(), STATUS_SUCCESS);
        EXPECT_EQ(tally.delivered, 6u);
        EXPECT_TRUE(host->Bus().IsPortEnabled(host->PhysicalDevice()));
        EXPECT_EQ(client.Stop(), STATUS_SUCCESS);
        EXPECT_EQ(client.Close(), STATUS_SUCCESS);
    });
}

}  // namespace
