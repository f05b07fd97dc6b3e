// Starts the driver on a camera whose configuration descriptor is the fuzzer's input: whatever the
// device claims, the start either succeeds or fails cleanly, and nothing is left behind.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "driver/framework/driver_entry.h"
#include "platform/kernel/kernel.h"
#include "platform/usb/bus.h"
#include "sim/camera.h"
#include "tools/host/camera_host.h"

namespace {

// The simulated camera with its configuration descriptor replaced.
class HostileCamera : public usb::Device {
  public:
    explicit HostileCamera(std::vector<std::uint8_t> configuration)
        : configuration_(std::move(configuration)) {}

    usb::ControlResult Control(const usb::SetupPacket& setup,
                               std::span<std::uint8_t> data) override {
        const bool configurationRead =
            setup.bmRequestType == 0x80 && setup.bRequest == 6 && (setup.wValue >> 8) == 2;
        if (!configurationRead) {
            return camera_.Control(setup, data);
        }
        const std::size_t n = std::min<std::size_t>(data.size(), configuration_.size());
        std::copy_n(configuration_.begin(), n, data.begin());
        return usb::ControlResult::Done(static_cast<std::uint32_t>(n));
    }

    usb::IsoPacketResult IsochronousIn(std::uint8_t endpoint, std::uint64_t frame,
                                       std::span<std::uint8_t> packet) override {
        return camera_.IsochronousIn(endpoint, frame, packet);
    }

  private:
    sim::Camera camera_;
    std::vector<std::uint8_t> configuration_;
};

}  // namespace

// The simulated camera's own configuration descriptor: the inputs patch it, so that the fuzzer
// works on descriptors that get past the first checks.
std::vector<std::uint8_t> GenuineConfiguration() {
    sim::Camera camera;
    std::vector<std::uint8_t> bytes(1024);
    const usb::ControlResult result =
        camera.Control(usb::SetupPacket{0x80, 6, 0x0200, 0, 1024}, bytes);
    bytes.resize(result.bytes);
    return bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> genuine = GenuineConfiguration();
    if (size < 2) {
        return 0;
    }
    // Byte 0: where the patch goes; byte 1: how long the descriptor is; the rest: the patch.
    std::vector<std::uint8_t> configuration = genuine;
    configuration.resize(data[1] == 0 ? genuine.size() : data[1], 0);
    for (std::size_t i = 2; i < size && data[0] + i - 2 < configuration.size(); ++i) {
        configuration[data[0] + i - 2] = data[i];
    }
    const ULONG64 blocks = kernel::pool::OutstandingTotal().blocks;
    {
        usb::Bus bus;
        bus.SetControlCompletion(usb::ControlCompletion::Immediate);
        DEVICE_OBJECT* pdo = bus.Attach(std::make_shared<HostileCamera>(configuration));
        if (pdo != nullptr) {
            std::unique_ptr<streamclass::MiniDriver> driver;
            if (NT_SUCCESS(streamclass::MiniDriver::Load(DriverEntry, "orca2270", &driver))) {
                std::unique_ptr<streamclass::Device> started;
                if (NT_SUCCESS(driver->AddDevice(pdo, &started))) {
                    started->Remove(false);
                }
            }
            driver.reset();
            bus.Remove(pdo);
        }
    }
    if (kernel::pool::OutstandingTotal().blocks != blocks) {
        std::abort();  // a start on this descriptor leaked pool
    }
    return 0;
}
