// orcactl as a user runs it: output on stdout, one line on stderr and a non-zero exit on errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orcactl_fixture.h"

namespace {

// Builds the exact text a command prints, with a newline after every line, so an empty vector
// gives "" and {"a","b"} gives "a\nb\n".
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The order here is the order the tests expect the formats to appear in, so reordering it changes
// every expected RGB24 listing.
const std::vector<std::string> kRgbSizes = {"640x480", "320x240", "160x120", "352x288",
                                            "176x144", "800x600", "1280x960"};

// The video pin runs at 30 frames per second, the still pin at 10.
std::vector<std::string> RgbLines(int pin) {
    std::vector<std::string> lines;
    lines.reserve(kRgbSizes.size());
    for (const auto& size : kRgbSizes) {
        // Any pin other than 0 gets the still rate: RgbLines(1) starts with "pin 1: RGB24 640x480
        // 10 fps".
        lines.push_back("pin " + std::to_string(pin) + ": RGB24 " + size +
                        (pin == 0 ? " 30 fps" : " 10 fps"));
    }
    return lines;
}

// Each case runs "formats" with one set of options and compares the whole stdout: sensor 5 with
// chip 0x08 lists RGB24 on both pins, sensor 11 lists MJPG on both pins, and chip 0 without a
// sensor lists only pin 1's RGB24 lines. With sensor 11, chip 0 leaves only pin 1's two MJPG
// lines.
TEST_F(OrcactlTest, FormatsFollowSensorAndChip) {
    std::vector<std::string> rgb = RgbLines(0);
    const std::vector<std::string> still = RgbLines(1);
    // Pin 0's lines come before pin 1's, so the joined vector holds 14 lines in the order formats
    // prints them.
    rgb.insert(rgb.end(), still.begin(), still.end());
    const std::vector<std::string> mjpg = {
        "pin 0: MJPG 352x288 30 fps", "pin 0: MJPG 176x144 30 fps", "pin 1: MJPG 352x288 10 fps",
        "pin 1: MJPG 176x144 10 fps"};
    const std::vector<std::string> mjpgNoVideo = {"pin 1: MJPG 352x288 10 fps",
                                                  "pin 1: MJPG 176x144 10 fps"};
    struct Case {
        std::string options;
        std::string expected;
    };
    // The cases run against one fixture root in this order, and the expected stderr is only
    // non-empty for the first, so moving a case to the front changes nothing but reordering the
    // loop logic would.
    const Case cases[] = {
        {"--sensor 5 --chip 0x08", Lines(rgb)},
        {"--sensor 11", Lines(mjpg)},
        {"--chip 0x00", Lines(still)},
        {"--sensor 11 --chip 0", Lines(mjpgNoVideo)},
    };
    // Only the first command, which makes the fresh root, says something on stderr.
    std::string err = "orcactl: made a new system root in '" + root_.Path().string() + "'\n";
    for (const Case& c : cases) {
        const Outcome run = Orcactl(c.options + " formats");
        // The stderr text is streamed into the failure message so a rejected option set shows its
        // own error.
        EXPECT_EQ(run.exitCode, 0) << c.options << ": " << run.err;
        EXPECT_EQ(run.out, c.expected) << c.options;
        EXPECT_EQ(run.err, err) << c.options;
        // Every later command finds the root already made and must leave stderr empty.
        err.clear();
    }
}

// Chip 0x0C is printed back as two uppercase hex digits, and with sensor 11 the still pin reports
// the same two MJPG formats that the formats command lists for it.
TEST_F(OrcactlTest, InfoShowsIdentityAndBothPins) {
    const Outcome run = Orcactl("--sensor 11 --chip 0x0C info");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("chip id (register 0x06): 0x0C"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("sensor type (register 0x07, low nibble): 11"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("pin 1 (still): 2 formats"), std::string::npos) << run.out;
    // Under the pin heading each format is indented by two spaces and has no "pin N:" prefix.
    EXPECT_NE(run.out.find("  MJPG 176x144 10 fps\n"), std::string::npos) << run.out;
}

TEST_F(OrcactlTest, RegisterReadAndWrite) {
    // Without --chip, register 0x06 reads 0x08, the same chip id the first formats case passes
    // explicitly.
    Outcome run = Orcactl("reg read 0x06");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "register 0x06 = 0x08\n");
    // Decimal works for both the option and the register: --chip 200 is 0xC8, and register 6 is
    // printed as 0x06.
    run = Orcactl("--chip 200 reg read 6");
    EXPECT_EQ(run.out, "register 0x06 = 0xC8\n");
    // A successful write prints nothing on stdout.
    run = Orcactl("reg write 0x13 0x5A");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST_F(OrcactlTest, RegistryDumpShowsTheStillImageName) {
    // "formats" runs first so the root and its registry exist before the dump.
    ASSERT_EQ(Orcactl("formats").exitCode, 0);
    const Outcome run = Orcactl("registry dump 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The dump must show the device's 0000 subkey under the class key and a CreateFileName value
    // of type REG_EXPAND_SZ.
    EXPECT_NE(run.out.find("[HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-"
                           "BEC7-08002BE2092F}\\0000]"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("CreateFileName REG_EXPAND_SZ \\??\\USB#VID_3C5E&PID_0752#"),
              std::string::npos)
        << run.out;
    // A path with no key behind it fails with a non-zero exit and a "no registry key" message.
    const Outcome missing = Orcactl("registry dump 'HKLM\\SOFTWARE\\Nothing'");
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_NE(missing.err.find("no registry key"), std::string::npos);
}

TEST_F(OrcactlTest, BadArgumentsGiveOneLineAndAnError) {
    // Sensor type 16 does not fit the low nibble of register 0x07 that info reports it from. Time
    // scale 0 and 1001 lie outside the 1 to 1,000 range, and 256 exceeds a register's 0 to 255.
    // The other cases are missing, extra or unknown words.
    const std::string cases[] = {
        "",                  // no command
        "frobnicate",        // unknown command
        "--sensor 16 info",  // out of range
        "--chip 0x1G info",
        "--bogus info",
        "--time-scale 0 info",  // a clock that stands still
        "info --time-scale 1001",
        "reg read",
        "reg read 256",
        "reg write 0x13",
        "formats extra",
        "registry",
        "--root",
    };
    for (const std::string& arguments : cases) {
        const Outcome run = Orcactl(arguments);
        EXPECT_NE(run.exitCode, 0) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
        // Asserted before the line check because with an empty err, size() - 1 wraps to the
        // largest size_t, which equals npos, and the check below would pass.
        ASSERT_FALSE(run.err.empty()) << arguments;
        // The first newline being the last character means exactly one line, and a message without
        // a trailing newline fails as well.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1)
            << "more than one line for '" << arguments << "': " << run.err;
        // rfind with position 0 only looks at the start, so this is a starts-with test for the
        // "orcactl: " prefix.
        EXPECT_EQ(run.err.rfind("orcactl: ", 0), 0U) << run.err;
    }
}

TEST_F(OrcactlTest, HelpExplainsEveryCommandAndOption) {
    const Outcome run = Orcactl("--help");
    EXPECT_EQ(run.exitCode, 0);
    // Only the presence of each word anywhere in the help is checked, not where it appears.
    for (const char* word : {"--root", "--sensor", "--chip", "--time-scale", "info", "formats",
                             "reg read", "reg write", "registry dump", "install", "run-config",
                             "regsvr [-u] PATH", "graphs"}) {
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
    }
}

TEST_F(OrcactlTest, DeviceThatDoesNotStartIsReported) {
    // A system root that cannot be created stops the tool with one clear line before anything runs.
    const Outcome run = Orcactl("--root /proc/orca-no-such-root formats", false);
    // The failing root is reported with the same one-line "orcactl: " form as argument errors.
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.err.rfind("orcactl: ", 0), 0U) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

}  // namespace

namespace {

// A variant names its module directly, a sensor type maps to its module (type 0 to MICRON, module
// 0), and type 2 has none.
TEST_F(OrcactlTest, InfoNamesTheDetectedSensorAndSettingsCanBeApplied) {
    const struct {
        const char* options;
        const char* line;
    } cases[] = {
        {"--variant GC0305", "sensor module: GC0305 (module 12)\n"},
        {"--sensor 0", "sensor module: MICRON (module 0)\n"},
        {"--sensor 2", "sensor module: none (no module for this sensor type)\n"},
    };
    for (const auto& c : cases) {
        const Outcome run = Orcactl(std::string(c.options) + " info");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << c.options << "\n" << run.out;
    }

    // Setting names are matched regardless of case, and the reply uses the spelling "Brightness".
    Outcome run = Orcactl("setting set brightness 12");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Brightness = 12", 0), 0U) << run.out;
    // An accepted name with a value the device refuses exits with 1 and the device's status,
    // unlike the usage errors below, which exit with 2.
    run = Orcactl("setting set Contrast 16");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("STATUS_INVALID_PARAMETER"), std::string::npos) << run.err;

    // Each of these is a usage error: an unknown or missing setting name, a non-numeric value, an
    // unknown variant, a variant given together with --sensor 5, and --variant with no value.
    for (const char* arguments :
         {"setting get Nope", "setting get", "setting set Gamma x", "--variant XYZ info",
          "--sensor 5 --variant R74 info", "--variant"}) {
        run = Orcactl(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << arguments << ": " << run.err;
    }
    run = Orcactl("--help");
    EXPECT_NE(run.out.find("--variant"), std::string::npos);
    EXPECT_NE(run.out.find("setting set"), std::string::npos);
}

}  // namespace

namespace {

// Sensor types without a module have no name: orcactl says why instead of printing an empty one.
TEST_F(OrcactlTest, SensorTypeWithoutModuleIsNamedAsSuch) {
    // These five types have neither a module nor a configuration of their own.
    for (const char* sensor : {"8", "12", "13", "14", "15"}) {
        const Outcome info = Orcactl(std::string("--sensor ") + sensor + " info");
        ASSERT_EQ(info.exitCode, 0) << sensor << ": " << info.err;
        EXPECT_NE(info.out.find("sensor module: none (no module for this sensor type)\n"),
                  std::string::npos)
            << sensor << "\n"
            << info.out;
        // The search text is a quote followed by DefaultConfig and a backslash, so any
        // configuration name printed for these types fails the check.
        EXPECT_EQ(info.out.find("\"DefaultConfig\\\""), std::string::npos) << sensor << "\n"
                                                                           << info.out;
    }
    // Without a module no user settings are loaded, so the setting reads 0 and the reply gives the
    // reason.
    const Outcome setting = Orcactl("--sensor 8 setting get Mirror");
    EXPECT_EQ(setting.exitCode, 0) << setting.err;
    EXPECT_EQ(setting.out,
              "Mirror = 0 (no module for this sensor type: no user settings loaded)\n");
    for (const char* sensor : {"8", "12", "15"}) {
        // Tune still succeeds, answering with module code 255 for types 8, 12 and 15.
        const Outcome tune = Orcactl(std::string("--sensor ") + sensor + " tune 10");
        EXPECT_EQ(tune.exitCode, 0) << sensor << ": " << tune.err;
        EXPECT_EQ(tune.out, "tune 10: module code 255 (no module for this sensor type)\n")
            << sensor;
    }
    // Types 2, 3 and 9 to 11 have no module but a configuration of their own, which is loaded.
    const Outcome named = Orcactl("--sensor 3 info");
    ASSERT_EQ(named.exitCode, 0) << named.err;
    EXPECT_NE(named.out.find("sensor module: none (no module for this sensor type)\nsensor "
                             "configuration: \"DefaultConfig\\W62K\": loaded; user settings: "
                             "loaded\n"),
              std::string::npos)
        << named.out;
    // Brightness 7 comes from the configuration loaded for sensor type 3, not from a module.
    const Outcome loaded = Orcactl("--sensor 3 setting get Brightness");
    EXPECT_EQ(loaded.exitCode, 0) << loaded.err;
    EXPECT_EQ(loaded.out, "Brightness = 7\n");
}

TEST_F(OrcactlTest, VersionAndTheHelpOfOneCommand) {
    const Outcome version = Orcactl("--version");
    EXPECT_EQ(version.exitCode, 0) << version.err;
    // The version is a single line beginning "orcactl ".
    EXPECT_EQ(version.out.rfind("orcactl ", 0), 0U) << version.out;
    EXPECT_EQ(version.out.find('\n'), version.out.size() - 1) << version.out;

    const struct {
        const char* command;
        const char* usage;  // the first line
        const char* option;
    } cases[] = {
        {"reg", "usage: orcactl [OPTIONS] reg read REG\n", "reg write REG VALUE"},
        {"stream", "usage: orcactl [OPTIONS] stream [OPTIONS]\n", "--button-at N"},
        {"stream", "usage: orcactl [OPTIONS] stream [OPTIONS]\n", "--set NAME=VALUE"},
        {"prop", "usage: orcactl [OPTIONS] prop get ITEM\n", "--available"},
        {"formats", "usage: orcactl [OPTIONS] formats\n", "one line per format"},
        {"controls", "usage: orcactl [OPTIONS] controls\n", "range, step, default and value"},
        {"regsvr", "usage: orcactl [OPTIONS] regsvr [-u] PATH\n", "DllUnregisterServer"},
        {"graphs", "usage: orcactl [OPTIONS] graphs\n", "running object table"},
    };
    for (const auto& c : cases) {
        const Outcome help = Orcactl(std::string("help ") + c.command);
        EXPECT_EQ(help.exitCode, 0) << c.command << ": " << help.err;
        // The first line, newline included, is compared. If there is no newline, find gives npos,
        // npos + 1 wraps to 0, the substring is empty and the check fails.
        EXPECT_EQ(help.out.substr(0, help.out.find('\n') + 1), c.usage) << help.out;
        EXPECT_NE(help.out.find(c.option), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");
        // The same text after the command, with any operands: no camera is started.
        const Outcome after = Orcactl(std::string(c.command) + " 1 --help");
        EXPECT_EQ(after.exitCode, 0) << c.command << ": " << after.err;
        EXPECT_EQ(after.out, help.out);
    }
    const Outcome general = Orcactl("help");
    EXPECT_EQ(general.exitCode, 0);
    EXPECT_EQ(general.out, Orcactl("--help").out);
    // An unknown command, with help before or after it, and "help" given two words are usage
    // errors with exit code 2.
    for (const char* arguments : {"help nope", "nope --help", "help reg read"}) {
        const Outcome wrong = Orcactl(arguments);
        EXPECT_EQ(wrong.exitCode, 2) << arguments;
        EXPECT_EQ(wrong.out, "") << arguments;
        EXPECT_EQ(wrong.err.find('\n'), wrong.err.size() - 1) << arguments << ": " << wrong.err;
    }
}

TEST_F(OrcactlTest, AttachedValuesAndTheEndOfOptions) {
    const std::string mjpg = "pin 1: MJPG 352x288 10 fps\npin 1: MJPG 176x144 10 fps\n";
    // "=value" and a separate value are interchangeable, options may follow the command, and "--"
    // ends the options before it.
    for (const char* arguments : {"--sensor=11 --chip=0 formats", "formats --sensor=11 --chip 0",
                                  "--sensor 11 --chip=0 -- formats"}) {
        const Outcome run = Orcactl(arguments);
        EXPECT_EQ(run.exitCode, 0) << arguments << ": " << run.err;
        EXPECT_EQ(run.out, mjpg) << arguments;
    }
    // After '--' an operand that looks like an option is an operand.
    Outcome run = Orcactl("registry dump -- --sensor");
    // Once "--" has ended the options, "--sensor" is the dump's operand and is rejected as a path,
    // with exit 2.
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.err.rfind("orcactl: '--sensor' is not a registry key path", 0), 0U) << run.err;
    run = Orcactl("--help=yes");
    EXPECT_EQ(run.exitCode, 2);
    // An option that takes no value rejects an attached one with this exact message.
    EXPECT_EQ(run.err, "orcactl: --help takes no value\n");
}

// An argument of any length is quoted in the message cut short, and a range names both bounds.
TEST_F(OrcactlTest, MessagesCutOverlongArgumentsAndGiveBothBounds) {
    const std::string longValue(5000, '7');
    // The message quotes the first 40 characters followed by "...", so it holds 40 sevens whatever
    // the length of the argument.
    const std::string shown = "'" + longValue.substr(0, 40) + "...'";
    const struct {
        std::string arguments;
        std::string error;
    } cases[] = {
        {"--time-scale " + longValue + " formats",
         "--time-scale takes a factor from 1 to 1,000, not " + shown},
        {"reg read " + longValue, "register must be a number from 0 to 255, not " + shown},
        {"reg write 6 " + longValue, "value must be a number from 0 to 255, not " + shown},
        {"setting set Gamma " + longValue,
         "value must be a number from 0 to 4,294,967,295, not " + shown},
        {"setting get " + longValue, "unknown setting " + shown},
        {longValue, "unknown command " + shown + " (see orcactl --help)"},
        {"formats " + longValue, "'formats' takes no operands"},
        {"stream --frames " + longValue,
         "--frames takes a number of frames from 0 to 1,000,000 (0: until interrupted), not " +
             shown},
        {"stream --scene-light " + longValue,
         "--scene-light takes a percentage from 1 to 10,000 (100 = nominal), not " + shown},
        {"stream --change-at " + longValue,
         "--change-at takes a camera frame from 0 to 1,000,000, not " + shown},
        {"stream --button-at " + longValue,
         "--button-at takes a camera frame from 0 to 999,999, not " + shown},
        {"stream --unplug-at " + longValue,
         "--unplug-at takes a frame from 1 to 999,999, not " + shown},
        {"stream --format " + longValue,
         "--format takes WxH[:rgb24|:mjpg], W and H from 1 to 4,096, for example 640x480 or "
         "352x288:mjpg, not " +
             shown},
        {"stream --illuminant " + longValue,
         "--illuminant takes daylight, tungsten or fluorescent, not " + shown},
        {"stream --set " + longValue,
         "--set takes NAME=VALUE (for example Brightness=3), not " + shown},
        {"stream --" + longValue, "unknown stream option '--" + longValue.substr(0, 38) + "...'"},
        {"prop set Led " + longValue,
         "value must be a number from 0 to 4,294,967,295, not " + shown},
        {"prop get " + longValue, "unknown item " + shown},
        {"tune " + longValue, "COMMAND must be a number from 0 to 4,294,967,295, not " + shown},
        {"tune 10 " + longValue, "ARG must be a number from 0 to 4,294,967,295, not " + shown},
        {"controls " + longValue, "'controls' takes no operands"},
        {"registry dump " + longValue, shown + " is not a registry key path"},
    };
    for (const auto& c : cases) {
        const Outcome run = Orcactl(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.error;
        // Only the start of stderr is compared, and a failure prints at most its first 200
        // characters.
        EXPECT_EQ(run.err.rfind("orcactl: " + c.error, 0), 0U) << run.err.substr(0, 200);
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.error;
        // Under 300 bytes shows that the 5,000-character argument is never echoed whole.
        EXPECT_LT(run.err.size(), 300U) << c.error;
    }
}

}  // namespace
