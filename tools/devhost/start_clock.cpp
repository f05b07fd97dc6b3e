/*
 * Wraps a stream class filter so that opening a pin runs inside the start clock's Run, under its
 * mutex and scale. Every other call passes straight to the wrapped filter. Wrap hands the filter
 * back unwrapped when the scale is 1 or there is no filter.
 */
#include "tools/devhost/start_clock.h"

#include <utility>

namespace devhost {

namespace {

// Owns the wrapped filter but holds the clock by reference, so the StartClock must outlive every
// filter it wrapped.
class FastStartFilter final : public streamclass::KsFilter {
  public:
    FastStartFilter(std::unique_ptr<streamclass::KsFilter> filter, StartClock& clock)
        : filter_(std::move(filter)), clock_(clock) {}

    ULONG PinCount() override { return filter_->PinCount(); }
    NTSTATUS PinDescription(ULONG pin, streamclass::KsPinDescription* description) override {
        return filter_->PinDescription(pin, description);
    }
    NTSTATUS PinDataRanges(ULONG pin, std::vector<std::vector<std::uint8_t>>* ranges) override {
        return filter_->PinDataRanges(pin, ranges);
    }
    std::vector<GUID> Categories() override { return filter_->Categories(); }
    NTSTATUS DataIntersection(ULONG pin, const KSDATARANGE* range, void* buffer, ULONG size,
                              ULONG* bytesReturned) override {
        return filter_->DataIntersection(pin, range, buffer, size, bytesReturned);
    }
    NTSTATUS Property(const KSPROPERTY& property, const void* instance, ULONG instanceSize,
                      void* data, ULONG dataSize, ULONG* bytesReturned) override {
        return filter_->Property(property, instance, instanceSize, data, dataSize, bytesReturned);
    }
    NTSTATUS EnableEvent(const KSEVENT& event,
                         std::unique_ptr<streamclass::KsEvent>* enabled) override {
        return filter_->EnableEvent(event, enabled);
    }
    NTSTATUS OpenPin(ULONG pin, const KSDATAFORMAT* format,
                     std::unique_ptr<streamclass::KsPin>* opened) override {
        // Opening a pin starts the capture and waits for the sensor, so only this call runs inside
        // Run: at the clock's scale, and one open at a time.
        return clock_.Run([&] { return filter_->OpenPin(pin, format, opened); });
    }

  private:
    std::unique_ptr<streamclass::KsFilter> filter_;
    StartClock& clock_;
};

}  // namespace

std::unique_ptr<streamclass::KsFilter> StartClock::Wrap(
    std::unique_ptr<streamclass::KsFilter> filter) {
    // At scale 1 a wrapper would change nothing, and a null filter comes back as the same null.
    if (scale_ == 1 || filter == nullptr) {
        return filter;
    }
    return std::make_unique<FastStartFilter>(std::move(filter), *this);
}

}  // namespace devhost
