// orcactl's property commands end to end: each run starts the driver on a fresh simulated camera
// and sends its request through the camera's filter; the registry carries saved settings over.
#include <string>

#include "orcactl_fixture.h"

namespace {

TEST_F(OrcactlTest, PropReadsSetsAndSavesSettingsThroughTheFilter) {
    Outcome run = Orcactl("prop get brightness --default");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string prefix = "Brightness default = ";
    ASSERT_EQ(run.out.rfind(prefix, 0), 0U) << run.out;
    const std::string defaultValue = run.out.substr(prefix.size());

    run = Orcactl("prop get Brightness");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Brightness = " + defaultValue);

    run = Orcactl("prop get Mirror --available");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Mirror available = 1\n");
    run = Orcactl("--sensor 3 prop get Mirror --available");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Mirror available = 0\n");
    // The driver answers availability for some settings only; for the others orcactl makes up
    // no answer.
    for (const char* sensor : {"", "--sensor 3 ", "--sensor 11 "}) {
        run = Orcactl(std::string(sensor) + "prop get Brightness --available");
        ASSERT_EQ(run.exitCode, 0) << sensor << run.err;
        EXPECT_EQ(run.out, "Brightness available: not reported by the driver\n") << sensor;
    }
    run = Orcactl("prop get Bulb --available");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Bulb available = 0\n");

    // A value set in one run is gone in the next unless it was saved (item 21, 1).
    run = Orcactl("prop set Sharpness 13");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Sharpness set to 13\n");
    run = Orcactl("prop set Contrast 16");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("STATUS_INVALID_PARAMETER"), std::string::npos) << run.err;
    run = Orcactl("prop set 21 1");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = Orcactl("registry dump");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("CustomConfig"), std::string::npos) << run.out;

    run = Orcactl("prop get 22");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("STATUS_NOT_SUPPORTED"), std::string::npos) << run.err;
    run = Orcactl("prop get Shine");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("Brightness"), std::string::npos) << run.err;
}

TEST_F(OrcactlTest, TuneReportsTheModuleCodeThatInfoNames) {
    Outcome run = Orcactl("--variant GC0305 tune 10");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "tune 10: module code 12\n");
    run = Orcactl("tune 10");  // the default camera: the OV7670 of sensor type 5
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "tune 10: module code 10\n");
    run = Orcactl("--sensor 2 tune 23");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "tune 23: sensor type 2\n");
    run = Orcactl("tune 48");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("0010:"), std::string::npos) << run.out;
    run = Orcactl("tune 200");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("STATUS_NOT_SUPPORTED"), std::string::npos) << run.err;
}

}  // namespace
