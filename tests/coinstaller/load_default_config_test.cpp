// LoadDefaultConfig, the rundll32 entry: it seeds the defaults of present devices whose first
// hardware ID begins with a prefix of its command line, and leaves devices with defaults alone.
#include "coinstaller_fixture.h"
#include "platform/win32/rundll.h"

namespace {

class LoadDefaultConfigTest : public CoInstallerTest {
  protected:
    // Installing without the co-installer means DefaultConfig starts empty, so anything found
    // later was written by LoadDefaultConfig.
    void SetUp() override { ASSERT_EQ(Install(false).error, ERROR_SUCCESS); }

    // ASSERT_EQ inside a helper returns only from the helper, so the calling test goes on after a
    // failed run.
    static void Run(const std::string& commandLine) {
        std::string detail;
        ASSERT_EQ(win32::RunDll(COINSTALLER_PATH, "LoadDefaultConfig", commandLine, &detail),
                  ERROR_SUCCESS)
            << detail;
    }

    bool HasDefaults() const {
        HKEY key = nullptr;
        // OV7670's key stands in for the whole seed: it is present only if LoadDefaultConfig wrote
        // the defaults.
        if (RegOpenKey(HKEY_LOCAL_MACHINE, SensorKey("OV7670").c_str(), &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }

    void SetHardwareIds(const std::string& multiString) const {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegOpenKey(HKEY_LOCAL_MACHINE,
                       ("SYSTEM\\CurrentControlSet\\Enum\\" + node_.instanceId).c_str(), &key),
            ERROR_SUCCESS);
        // The data is written exactly as given, so the caller supplies the terminators and the
        // length.
        RegSetValueEx(key, "HardwareID", 0, REG_MULTI_SZ,
                      reinterpret_cast<const BYTE*>(multiString.data()),
                      static_cast<DWORD>(multiString.size()));
        RegCloseKey(key);
    }
};

TEST_F(LoadDefaultConfigTest, APrefixInAnyCaseSelectsTheDevice) {
    // The lower-case prefix still matches the upper-case ID. 48 bytes is OV7670's 24 registers.
    Run("usb\\vid_3c5e&pid_0752");
    EXPECT_TRUE(HasDefaults());
    EXPECT_EQ(Value("OV7670", "Reg").size(), 48u);
}

TEST_F(LoadDefaultConfigTest, PrefixesAreSplitAtSpacesCommasAndSemicolons) {
    Run("PCI\\VEN_1,ACPI;  USB\\VID_3C5E");
    EXPECT_TRUE(HasDefaults());
}

TEST_F(LoadDefaultConfigTest, OtherDevicesAndAnEmptyLineAreLeftAlone) {
    for (const char* line :
         {"", "  ,; ", "USB\\VID_1111", "USB\\VID_3C5E&PID_0752&MI_00", "USB\\VID_3C5E\tX"}) {
        Run(line);
        EXPECT_FALSE(HasDefaults()) << line;
    }
}

TEST_F(LoadDefaultConfigTest, OnlyTheFirstHardwareIdCounts) {
    // The explicit length is needed because the string holds NULs. Two IDs of 21 characters plus a
    // NUL each, plus the list's closing NUL, make 45, and the literal's own terminator makes 46.
    SetHardwareIds(std::string("USB\\VID_1111&PID_2222\0USB\\VID_3C5E&PID_0752\0\0", 46));
    Run("USB\\VID_3C5E");
    EXPECT_FALSE(HasDefaults());
    // The first Run left nothing behind, so this one shows that a prefix of the first ID alone
    // seeds the defaults.
    Run("USB\\VID_1111");
    EXPECT_TRUE(HasDefaults());
}

TEST_F(LoadDefaultConfigTest, ExistingDefaultsAreKept) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, SensorKey("OV7670").c_str(), &key), ERROR_SUCCESS);
    const DWORD gamma = 77;
    RegSetValueEx(key, "Gamma", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&gamma), 4);
    RegCloseKey(key);
    // "USB" matches the device, yet the existing key keeps its single value, so a present key
    // blocks seeding entirely rather than being merged.
    Run("USB");
    EXPECT_EQ(Dword("OV7670", "Gamma"), 77u);
    EXPECT_EQ(ValueNames(SensorKey("OV7670")).size(), 1u);
}

TEST_F(LoadDefaultConfigTest, OverrideFilesApplyHereToo) {
    // RegCnt=1 with Reg000 "1 2" replaces OV7670's 24 registers with a single pair of bytes.
    WriteIni("orca2270b.ini", "[OV7670]\nGamma=4\nRegCnt=1\nReg000=1 2\n");
    Run("USB\\VID_3C5E");
    EXPECT_EQ(Dword("OV7670", "Gamma"), 4u);
    EXPECT_EQ(Value("OV7670", "Reg"), (Bytes{1, 2}));
}

}  // namespace
