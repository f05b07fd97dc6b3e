// Driver tests that need the sensor's configuration in the registry before the device starts.
#pragma once

#include <functional>
#include <string>

#include "tests/driver/default_config.h"
#include "tests/driver/driver_fixture.h"

namespace driver_testing {

class SensorTest : public DriverTest {
  protected:
    // Plugs the camera in, lets `seed` write the registry, then starts the device.
    host::CameraHost& StartSeeded(sim::CameraOptions options,
                                  const std::function<void(DEVICE_OBJECT*)>& seed) {
        host::CameraHost& host = Create(std::move(options));
        EXPECT_EQ(host.Plug(), STATUS_SUCCESS);
        // Whatever an installation left there is not part of the test.
        DeleteDriverSubkey(host.PhysicalDevice(), "DefaultConfig");
        DeleteDriverSubkey(host.PhysicalDevice(), "CustomConfig");
        seed(host.PhysicalDevice());
        EXPECT_EQ(host.Start(), STATUS_SUCCESS);
        return host;
    }

    // Starts with the built-in set of `name` in the registry.
    host::CameraHost& StartWithDefaults(sim::CameraOptions options, const std::string& name) {
        return StartSeeded(std::move(options), [&](DEVICE_OBJECT* pdo) {
            WriteDefaultConfig(pdo, BuiltInDefaults(name));
        });
    }

    DEVICE_OBJECT* Pdo() { return Host().PhysicalDevice(); }
};

inline sim::CameraOptions Sensor(std::uint8_t type, std::string variant = {}, bool answers = true) {
    sim::CameraOptions options;
    options.sensorType = type;
    options.variant = std::move(variant);
    options.sensorAnswers = answers;
    return options;
}

}  // namespace driver_testing
