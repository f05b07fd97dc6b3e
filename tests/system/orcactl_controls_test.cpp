// orcactl's controls end to end: settings a capture is made with (stream --set), the list of
// every setting (controls), and what a refused setting says.
#include <sstream>
#include <string>
#include <vector>

#include "orcactl_fixture.h"
#include "platform/registry/winreg.h"

namespace {

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The line of `controls` that lists `name`.
std::string ControlLine(const std::string& listing, const std::string& name) {
    for (const std::string& line : LinesOf(listing)) {
        if (line.rfind(name + " ", 0) == 0) {
            return line;
        }
    }
    return "";
}

// The number after `word ` in a controls line.
std::string Column(const std::string& line, const std::string& word) {
    const std::size_t at = line.find(word + " ");
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + word.size() + 1;
    return line.substr(start, line.find(' ', start) - start);
}

TEST_F(OrcactlTest, StreamSetAppliesTheSettingsBeforeTheFramesAndReadsThemBack) {
    Outcome run = Orcactl(
        "stream --fast --frames 3 --set brightness=3 --set MIRROR=1 "
        "--set Brightness=2");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The driver's own values, read back once they were applied and before the stream ran.
    const std::string applied =
        "settings for this capture: Mirror 1, Brightness 2 (read back from the driver)\n";
    const std::size_t at = run.err.find(applied);
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_LT(at, run.err.find("streaming 640x480")) << run.err;
    EXPECT_EQ(run.out.rfind("3 frames of 640x480:rgb24", 0), 0U) << run.out;

    // Without --set the driver's loaded settings stay and nothing is said about them.
    run = Orcactl("stream --fast --frames 3");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("settings for this capture"), std::string::npos) << run.err;
}

TEST_F(OrcactlTest, StreamSetThatIsRefusedStopsBeforeAnyFrame) {
    const struct {
        const char* set;
        int exitCode;
        std::string error;
    } cases[] = {
        {"Brightness=16", 1,
         "--set: setting Brightness to 16 failed: STATUS_INVALID_PARAMETER (0xC000000D): "
         "Brightness takes 0 to 15"},
        {"mirror=1000", 1, "--set: setting Mirror to 1000 refused: Mirror takes 0 to 1"},
        {"Shine=1", 2, "--set: unknown setting 'Shine'"},
        {"Brightness", 2, "--set takes NAME=VALUE (for example Brightness=3), not 'Brightness'"},
    };
    for (const auto& c : cases) {
        const Outcome run =
            Orcactl(std::string("stream --fast --frames 3 --set Gamma=4 --set ") + c.set);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.set << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.set;
        EXPECT_EQ(run.err.rfind("orcactl: " + c.error, 0), 0U) << c.set << ": " << run.err;
        EXPECT_EQ(run.err.find("streaming"), std::string::npos) << c.set << ": " << run.err;
    }
}

TEST_F(OrcactlTest, ControlsListEverySettingWithTheDriversDefaultAndValue) {
    // Without a module or a configuration the driver has no settings to report.
    const Outcome noModule = Orcactl("--sensor 8 controls");
    ASSERT_EQ(noModule.exitCode, 0) << noModule.err;
    EXPECT_EQ(LinesOf(noModule.out).back(),
              "the driver reports every value as 0 (no module for this sensor type: no user "
              "settings loaded)");

    // Saved settings are what the driver loads at the next start: the value column shows them,
    // the default column keeps the sensor's defaults.
    const Outcome saved = Orcactl("prop set 21 1");
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    HKEY custom = nullptr;
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE,
                         "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-"
                         "08002BE2092F}\\0000\\CustomConfig",
                         &custom),
              ERROR_SUCCESS);
    const DWORD sharpness = 13;
    ASSERT_EQ(RegSetValueEx(custom, "Sharpness", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&sharpness), sizeof(sharpness)),
              ERROR_SUCCESS);
    RegCloseKey(custom);

    const Outcome listing = Orcactl("controls");
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_EQ(listing.err, "");
    const std::vector<std::string> lines = LinesOf(listing.out);
    ASSERT_EQ(lines.size(), 18U) << listing.out;
    // One column each: every line has its "step" and its "default" at the same place.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(" step 1 "), lines[0].find(" step 1 ")) << line;
        EXPECT_EQ(line.find(" value "), lines[0].find(" value ")) << line;
    }
    EXPECT_EQ(ControlLine(listing.out, "Brightness").substr(0, 36),
              "Brightness    0..15  step 1  default");
    EXPECT_NE(ControlLine(listing.out, "Rgain").find(" 0..255 "), std::string::npos);
    EXPECT_NE(ControlLine(listing.out, "Effect").find(" 0..6 "), std::string::npos);
    EXPECT_NE(ControlLine(listing.out, "OpMode").find(" 0..3 "), std::string::npos);
    EXPECT_NE(ControlLine(listing.out, "Mirror").find(" 0..1 "), std::string::npos);

    const std::string sharpnessLine = ControlLine(listing.out, "Sharpness");
    EXPECT_EQ(Column(sharpnessLine, "value"), "13") << sharpnessLine;
    for (const char* name : {"Sharpness", "Brightness", "Gamma", "Flicker", "Rgain"}) {
        const Outcome byDefault = Orcactl(std::string("prop get ") + name + " --default");
        ASSERT_EQ(byDefault.exitCode, 0) << byDefault.err;
        EXPECT_EQ(byDefault.out, std::string(name) + " default = " +
                                     Column(ControlLine(listing.out, name), "default") + "\n")
            << listing.out;
    }
    EXPECT_NE(Column(sharpnessLine, "default"), "13") << sharpnessLine;

    // What the driver says a sensor lacks is marked: no mirror on sensor type 3.
    EXPECT_EQ(ControlLine(listing.out, "Mirror").find("not available"), std::string::npos);
    const Outcome withoutMirror = Orcactl("--sensor 3 controls");
    ASSERT_EQ(withoutMirror.exitCode, 0) << withoutMirror.err;
    EXPECT_NE(ControlLine(withoutMirror.out, "Mirror").find("(not available)"), std::string::npos)
        << withoutMirror.out;

    EXPECT_EQ(Orcactl("controls now").exitCode, 2);
}

// A setting the driver refuses, or would carry out as another value, is named with its range.
TEST_F(OrcactlTest, RefusedSettingsNameTheirRange) {
    MakeRoot();
    const struct {
        const char* arguments;
        std::string error;
    } cases[] = {
        {"setting set Brightness 16",
         "setting Brightness to 16 failed: STATUS_INVALID_PARAMETER (0xC000000D): Brightness "
         "takes 0 to 15"},
        {"prop set brightness 16",
         "setting Brightness to 16 failed: STATUS_INVALID_PARAMETER (0xC000000D): Brightness "
         "takes 0 to 15"},
        {"prop set OpMode 4",
         "setting OpMode to 4 failed: STATUS_INVALID_PARAMETER (0xC000000D): OpMode takes 0 to 3"},
        {"setting set Mirror 1000", "setting Mirror to 1000 refused: Mirror takes 0 to 1"},
        {"prop set Mirror 1000", "setting Mirror to 1000 refused: Mirror takes 0 to 1"},
        {"prop set 3 2", "setting Mirror to 2 refused: Mirror takes 0 to 1"},
        {"prop set Effect 7", "setting Effect to 7 refused: Effect takes 0 to 6"},
    };
    for (const auto& c : cases) {
        const Outcome run = Orcactl(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.arguments;
        EXPECT_EQ(run.out, "") << c.arguments;
        EXPECT_EQ(run.err, "orcactl: " + c.error + "\n") << c.arguments;
    }
    const Outcome mirror = Orcactl("prop set Mirror 1");
    EXPECT_EQ(mirror.exitCode, 0) << mirror.err;
    EXPECT_EQ(mirror.out, "Mirror set to 1\n");
}

}  // namespace
