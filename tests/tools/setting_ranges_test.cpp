// What orcactl says about a setting's values: the range in messages, and the values it refuses
// itself because the driver would carry them out as something else.
#include "tools/orcactl/setting_ranges.h"

#include <gtest/gtest.h>

#include "driver/sensor/config_store.h"
#include "platform/kernel/ntstatus.h"

namespace {

using orcactl::RefusedBeforeTheDriver;
using orcactl::SettingFailure;

TEST(SettingRangesTest, ValuesTheDriverWouldTakeAsSomethingElseAreRefusedWithTheRange) {
    const struct {
        UserSetting setting;
        ULONG value;
        const char* refusal;  // nullptr: left to the driver
    } cases[] = {
        {kMirror, 1000, "setting Mirror to 1000 refused: Mirror takes 0 to 1"},
        {kMirror, 2, "setting Mirror to 2 refused: Mirror takes 0 to 1"},
        {kMirror, 1, nullptr},
        {kSaturation, 16, "setting Saturation to 16 refused: Saturation takes 0 to 15"},
        {kEffect, 7, "setting Effect to 7 refused: Effect takes 0 to 6"},
        {kRgain, 256, "setting Rgain to 256 refused: Rgain takes 0 to 255"},
        {kRgain, 255, nullptr},
        {kFlicker, 4, "setting Flicker to 4 refused: Flicker takes 0 to 3"},
        // The driver refuses these itself, and says so with its own status.
        {kBrightness, 16, nullptr},
        {kOpMode, 4, nullptr},
    };
    for (const auto& c : cases) {
        const auto refusal = RefusedBeforeTheDriver(c.setting, c.value);
        if (c.refusal == nullptr) {
            EXPECT_FALSE(refusal) << *refusal;
        } else {
            EXPECT_EQ(refusal.value_or("(not refused)"), c.refusal);
        }
    }
}

TEST(SettingRangesTest, ADriverRefusalNamesTheRangeOnlyWhenTheValueLiesOutsideIt) {
    const std::string refused = SettingFailure(kBrightness, 16, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(refused.rfind("setting Brightness to 16 failed: STATUS_INVALID_PARAMETER", 0), 0U)
        << refused;
    EXPECT_EQ(refused.substr(refused.size() - 26), ": Brightness takes 0 to 15") << refused;
    const std::string failed = SettingFailure(kContrast, 3, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(failed.find("takes"), std::string::npos) << failed;
    EXPECT_EQ(SettingFailure(kOpMode, 9, STATUS_INVALID_PARAMETER).find(": OpMode takes 0 to 3"),
              SettingFailure(kOpMode, 9, STATUS_INVALID_PARAMETER).size() - 21);
}

}  // namespace
