// orcactl install and run-config: the camera's installation and the co-installer's rundll32 entry
// on a real system root.
#include <filesystem>
#include <fstream>
#include <string>

#include "orcactl_fixture.h"
#include "platform/registry/winreg.h"

namespace {

// The camera's driver key under the class key. substr(5) later drops its "HKLM\" prefix to open it
// relative to HKEY_LOCAL_MACHINE.
const std::string kDriverKey =
    "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
// The built-in register bytes expected under the ov7670 sensor key, written the way registry dump
// prints a REG_BINARY value.
const std::string kOv7670Registers =
    "Reg REG_BINARY 09 01 12 04 66 00 80 7C 81 22 83 00 8C 88 8D A0 8F 24 A1 B1 A6 4A B1 00 BB 85 "
    "BE 26 C1 05 C2 80 C5 C0 DA 8E DB CA DC A8 DD 8C DE 44 DF 0C E9 A6\n";

// The second round runs on a root that is already installed and must print the same three lines,
// so install can be repeated.
TEST_F(OrcactlTest, InstallWritesTheDefaultConfigurationAndCanBeRepeated) {
    for (int round = 0; round < 2; ++round) {
        const Outcome run = Orcactl("install");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out,
                  "installed USB\\VID_3C5E&PID_0752\\5&1F2E3D4C&0&1\n"
                  "driver key: " +
                      kDriverKey +
                      "\n"
                      "default configuration: 14 sensor types\n");
    }
    // The sensor key is named in lower case here and in upper case in the override test; the dump
    // is expected to find it either way.
    const Outcome dump = Orcactl("registry dump '" + kDriverKey + "\\DefaultConfig\\ov7670'");
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_NE(dump.out.find(kOv7670Registers), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("RegCnt REG_BINARY 18\n"), std::string::npos);
}

TEST_F(OrcactlTest, AnyCommandInstallsTheCameraOnAFreshRoot) {
    // reg read is not an install command. Its success, followed by the DefaultConfig key being
    // present, shows that a fresh root gets the camera installed on first use.
    ASSERT_EQ(Orcactl("reg read 6").exitCode, 0);
    const Outcome dump = Orcactl("registry dump '" + kDriverKey + "\\DefaultConfig\\R57B'");
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_NE(dump.out.find("RegCnt REG_BINARY 25\n"), std::string::npos) << dump.out;
}

TEST_F(OrcactlTest, OverrideFilesInTheWindowsFolderChangeTheInstallation) {
    ASSERT_EQ(Orcactl("registry dump HKCR").exitCode, 0);  // makes the root and its windows/
    ASSERT_TRUE(std::filesystem::is_directory(root_.Path() / "windows"));
    {
        std::ofstream ini(root_.Path() / "windows" / "orca2270a.ini");
        // A single register pair with RegCnt=1 must become a Reg value of just those two bytes.
        // Gamma comes from the file, and Monitor, absent from the file, is expected as 0.
        ini << "[OV7670]\nGamma=5\nRegCnt=1\nReg000=0x12 0x80\n";
    }
    ASSERT_EQ(Orcactl("install").exitCode, 0);
    const Outcome dump = Orcactl("registry dump '" + kDriverKey + "\\DefaultConfig\\OV7670'");
    EXPECT_NE(dump.out.find("Gamma REG_DWORD 5\n"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("Monitor REG_DWORD 0\n"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("Reg REG_BINARY 12 80\n"), std::string::npos) << dump.out;
}

TEST_F(OrcactlTest, AnOverrideValueThatDoesNotFitIsNamedAndTheOtherSettingsLoad) {
    ASSERT_EQ(Orcactl("registry dump HKCR").exitCode, 0);  // makes the root and its windows/
    const std::filesystem::path ini = root_.Path() / "windows" / "orca2270a.ini";
    {
        std::ofstream file(ini);
        // Brightness overflows 32 bits, and GAMMA0 gives four bad tokens where 17 bytes are
        // needed. Mirror and Contrast are valid and must still load.
        file
            << "[OV7670]\nMirror=1\nBrightness=999999999999\nContrast=9\nGAMMA0=0x1FF 300 -5 abc\n";
    }
    const Outcome install = Orcactl("install");
    ASSERT_EQ(install.exitCode, 0) << install.err;
    const std::string where = "co-installer: " + ini.string() + " [OV7670] ";
    // Each bad value gets one stderr line, prefixed with the file and section. The GAMMA0 line
    // names every bad token before the count.
    EXPECT_EQ(install.err,
              where + "Brightness: '999999999999' does not fit 32 bits (0 is written)\n" + where +
                  "GAMMA0: '0x1FF' does not fit a byte; '300' does not fit a byte; '-5' does not "
                  "fit a byte; 'abc' is not a number; 4 of 17 bytes given (the built-in bytes "
                  "are written)\n");
    // The camera (an OV7670) loads the other settings of the file.
    const Outcome mirror = Orcactl("setting get Mirror");
    EXPECT_EQ(mirror.out, "Mirror = 1\n") << mirror.err;
    EXPECT_EQ(Orcactl("setting get Contrast").out, "Contrast = 9\n");
    // Installed once, the camera is not installed again: nothing more to say.
    EXPECT_EQ(mirror.err, "");
}

TEST_F(OrcactlTest, RunConfigSeedsOnlyDevicesWithoutDefaults) {
    ASSERT_EQ(Orcactl("install").exitCode, 0);
    // After install, a matching prefix leaves the existing defaults alone and still exits 0.
    Outcome run = Orcactl("run-config USB");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "the camera already had its default configuration; left as it is\n");
    // A prefix that names no present device says so, whether or not the camera has its defaults.
    const auto expectNoMatch = [this](const std::string& prefixes, const std::string& shown) {
        const Outcome unmatched = Orcactl("run-config " + prefixes);
        EXPECT_EQ(unmatched.exitCode, 1) << prefixes;
        EXPECT_EQ(unmatched.out, "") << prefixes;
        EXPECT_EQ(unmatched.err, "orcactl: no present device has a hardware ID that begins with '" +
                                     shown + "'; nothing written\n");
    };
    // Prefixes given as separate shell words are echoed joined by a space.
    expectNoMatch("'USB\\VID_3C5F' PCI", "USB\\VID_3C5F PCI");

    // Remove the defaults, as on a device installed by an older package.
    HKEY driver = nullptr;
    // The key is opened relative to HKEY_LOCAL_MACHINE, so the "HKLM\" prefix (5 characters) is
    // cut off.
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, kDriverKey.substr(5).c_str(), &driver), ERROR_SUCCESS);
    // All 14 sensor subkeys go first, because RegDeleteKey cannot remove DefaultConfig while it
    // still has subkeys.
    for (const char* sensor : {"MICRON", "R74", "P41J", "P41K", "P62J", "P62K", "W62J", "W62K",
                               "R31", "H7131R", "SN4417", "R57B", "OV7670", "GC0305"}) {
        EXPECT_EQ(RegDeleteKey(driver, (std::string("DefaultConfig\\") + sensor).c_str()),
                  ERROR_SUCCESS);
    }
    EXPECT_EQ(RegDeleteKey(driver, "DefaultConfig"), ERROR_SUCCESS);
    RegCloseKey(driver);

    // Lower-case prefixes of other vendor ids match nothing, and they are echoed exactly as given.
    expectNoMatch("'usb\\vid_1111,usb\\vid_2222'", "usb\\vid_1111,usb\\vid_2222");
    // The test expects a match here, so ';' separates prefixes and case is ignored. With the
    // defaults gone, all 14 sensor types are written again.
    run = Orcactl("run-config 'pci;usb\\vid_3c5e'");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "default configuration written for 14 sensor types\n");
    // Without any prefix, run-config is a usage error (exit 2).
    EXPECT_EQ(Orcactl("run-config").exitCode, 2);
}

}  // namespace
