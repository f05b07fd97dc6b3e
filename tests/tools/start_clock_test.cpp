// The device host's start clock: a client's pin opens on the faster clock, and the clock is back
// at real time afterwards, also when clients open pins at once.
#include "tools/devhost/start_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace devhost {
namespace {

// Notes the clock's scale each time a pin is opened.
class ClockReadingFilter final : public streamclass::KsFilter {
  public:
    ULONG PinCount() override { return 1; }
    NTSTATUS PinDescription(ULONG, streamclass::KsPinDescription*) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS PinDataRanges(ULONG, std::vector<std::vector<std::uint8_t>>*) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    std::vector<GUID> Categories() override { return {}; }
    NTSTATUS DataIntersection(ULONG, const KSDATARANGE*, void*, ULONG, ULONG*) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS Property(const KSPROPERTY&, const void*, ULONG, void*, ULONG, ULONG*) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS EnableEvent(const KSEVENT&, std::unique_ptr<streamclass::KsEvent>*) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS OpenPin(ULONG, const KSDATAFORMAT*, std::unique_ptr<streamclass::KsPin>*) override {
        const ULONG scale = kernel::clock::TimeScale();
        ULONG expected = 0;
        if (!seen.compare_exchange_strong(expected, scale) && expected != scale) {
            mixed = true;
        }
        // Long enough for another thread's open to overlap it.
        std::this_thread::yield();
        return STATUS_DEVICE_BUSY;
    }

    std::atomic<ULONG> seen{0};
    std::atomic<bool> mixed{false};
};

TEST(StartClockTest, PinsOpenOnTheFasterClockAndTheClockComesBack) {
    StartClock clock;
    auto plain = std::make_unique<ClockReadingFilter>();
    const streamclass::KsFilter* address = plain.get();
    // At real time the filter is handed out as it is.
    EXPECT_EQ(clock.Wrap(std::move(plain)).get(), address);

    clock.SetScale(25);
    auto reading = std::make_unique<ClockReadingFilter>();
    ClockReadingFilter* filter = reading.get();
    std::unique_ptr<streamclass::KsFilter> wrapped = clock.Wrap(std::move(reading));
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&] {
            for (int open = 0; open < 200; ++open) {
                std::unique_ptr<streamclass::KsPin> pin;
                EXPECT_EQ(wrapped->OpenPin(0, nullptr, &pin), STATUS_DEVICE_BUSY);
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(filter->seen.load(), 25u);
    EXPECT_FALSE(filter->mixed.load());
    EXPECT_EQ(kernel::clock::TimeScale(), 1u) << "the clock stayed fast";
    EXPECT_EQ(clock.Run([] { return kernel::clock::TimeScale(); }), 25u);
}

}  // namespace
}  // namespace devhost
