// Property requests that change the configuration while the processing thread runs the sensor
// module's frame step: the settings (Monitor presets, loads from the registry), the exposure
// loop's top index and whole tuning tables. Run under ThreadSanitizer, this shows every shared
// access is atomic or locked; in any build, a table the frame step uses is never half replaced.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "driver/camera/camera_frame_context.h"
#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/property_handlers.h"
#include "driver/sensor/property_sets.h"
#include "driver/sensor/tuning_record.h"
#include "tests/driver/sensor_fixture.h"
#include "tests/driver/sensor_trace.h"

namespace {

using driver_testing::Sensor;

class ConfigRaceTest : public driver_testing::SensorTest {
  protected:
    void TearDown() override {
        if (Host().Started() && Context()->moduleState != nullptr) {
            CallSensorStop(Context()->sensorModule, Context());
        }
        SensorTest::TearDown();
    }

    // Tuning command 144: one table of the configuration from `bytes`.
    NTSTATUS ReplaceTable(ULONG selector, std::vector<UCHAR>& bytes) {
        TuningRecord record{144, selector, static_cast<ULONG>(bytes.size()), bytes.data()};
        const KSPROPERTY property{PROPSETID_CameraExtension, 96, KSPROPERTY_TYPE_SET};
        ULONG returned = 0;
        const PropertyRequest request{&property,
                                      96,
                                      nullptr,
                                      0,
                                      reinterpret_cast<UCHAR*>(&record),
                                      sizeof(record),
                                      &returned};
        return RunTuningCommand(Framework()->busDevice, Context(), request);
    }

    // A frame whose nine windows all measure `level`, through the module's frame step.
    void Frame(ULONG sequence, UCHAR level) {
        CameraFrameContext frame{};
        frame.sequence = sequence;
        frame.status[0] = 0x5A;
        std::fill_n(frame.status + 24, 9, level);
        std::fill_n(frame.status + 34, 9, level);
        std::fill_n(frame.status + 44, 9, level);
        CallSensorFrameStep(Context()->sensorModule, Context(), &frame);
    }
};

TEST_F(ConfigRaceTest, TuningAndSettingsBesideTheFrameStepHandOverWholeValues) {
    StartWithDefaults(Sensor(0), "MICRON");
    ASSERT_EQ(CallSensorStart(Context()->sensorModule, Context()), STATUS_SUCCESS);
    // Inside the target window with the noise flag set: every decision asks for a noise table,
    // written in the next frame phase 2.
    const auto level = static_cast<UCHAR>(
        (Context()->config.HopeAverage[0] + Context()->config.HopeAverage[1]) / 2);
    // Every noise table holds one byte value from the start.
    std::vector<UCHAR> noise(630, 0x22);
    ASSERT_EQ(ReplaceTable(1, noise), STATUS_SUCCESS);
    Camera().ClearTrace();

    constexpr ULONG kFrames = 160;
    std::atomic<bool> framesDone{false};
    std::thread frames([&] {
        for (ULONG sequence = 0; sequence < kFrames; ++sequence) {
            Frame(sequence, level);
        }
        framesDone = true;
    });

    ULONG rounds = 0;
    std::vector<UCHAR> weights(9);
    std::vector<UCHAR> gamma(272);
    std::vector<UCHAR> top(1);
    while (!framesDone || rounds < 2) {
        const auto pattern = static_cast<UCHAR>(rounds % 2 == 0 ? 0x11 : 0x22);
        std::fill(noise.begin(), noise.end(), pattern);
        EXPECT_EQ(ReplaceTable(1, noise), STATUS_SUCCESS);
        std::fill(weights.begin(), weights.end(), static_cast<UCHAR>(1 + rounds % 2));
        EXPECT_EQ(ReplaceTable(18, weights), STATUS_SUCCESS);
        std::fill(gamma.begin(), gamma.end(), pattern);
        EXPECT_EQ(ReplaceTable(17, gamma), STATUS_SUCCESS);
        top[0] = static_cast<UCHAR>(18 + rounds % 3);
        EXPECT_EQ(ReplaceTable(16, top), STATUS_SUCCESS);
        Context()->skipFirstMonitor = 0;
        EXPECT_EQ(ApplySetting(Context(), kFirstSettingItem + kMonitor, rounds % 2),
                  STATUS_SUCCESS);
        if (rounds % 4 == 0) {
            EXPECT_TRUE(LoadSettings(Context(), false, kAllSettings, false, nullptr));
        }
        ++rounds;
    }
    frames.join();

    // Each noise write carries one table, whole: the bytes not mixed with the sharpness or the
    // brightness are all of one pattern.
    ULONG noiseWrites = 0;
    for (const driver_testing::Pairs& block : driver_testing::BlockWrites(Camera())) {
        if (block.size() != 10 || block[0].first != 0xA6) {
            continue;
        }
        ++noiseWrites;
        for (size_t k = 2; k < 9; ++k) {
            EXPECT_EQ(block[k].second, block[1].second) << "a table mixed of two replacements";
        }
    }
    EXPECT_GT(noiseWrites, 0U);
}

}  // namespace
