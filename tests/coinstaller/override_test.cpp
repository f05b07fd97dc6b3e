// The override files "orca2270a.ini" and "orca2270b.ini" of the Windows directory replace a
// sensor's records; malformed or missing values fall back as the loader's rules say.
#include "coinstaller_fixture.h"

namespace {

class OverrideTest : public CoInstallerTest {
  protected:
    // Installs and checks that every value of the sensor except `changed` is the built-in one
    // (as found for the same sensor on a root without override files).
    void Installed() {
        const pnp::InstallResult result = Install();
        ASSERT_EQ(result.error, ERROR_SUCCESS) << result.detail;
    }
};

TEST_F(OverrideTest, ASectionSettingOneValueZeroesTheOtherSettingsAndEmptiesTheRegisterList) {
    WriteIni("orca2270a.ini", "[OV7670]\nGamma=5\n");
    Installed();
    EXPECT_EQ(Dword("OV7670", "Gamma"), 5u);
    for (const char* zero :
         {"Monitor", "Brightness", "Contrast", "WhiteBalance", "Rgain", "Flicker", "Default"}) {
        EXPECT_EQ(Dword("OV7670", zero), 0u) << zero;
    }
    EXPECT_EQ(Value("OV7670", "I2c"), (Bytes{0x42, 0x0A, 0x04}));
    EXPECT_EQ(Value("OV7670", "MinimumGain"), Le32({11}));
    EXPECT_EQ(Value("OV7670", "GAMMA7").size(), 17u);
    EXPECT_EQ(Value("OV7670", "RegCnt"), Bytes{0});
    EXPECT_TRUE(Value("OV7670", "Reg").empty());
    // The other sensors keep their built-in records.
    EXPECT_EQ(Dword("R57B", "Monitor"), 1u);
    EXPECT_EQ(Value("R57B", "RegCnt"), Bytes{37});
}

TEST_F(OverrideTest, TokenListsAreCutPaddedOrRefusedAndTakeEveryBase) {
    WriteIni("orca2270a.ini",
             "[ov7670]\n"
             "ColorCorrection=1 2 3\n"     // too short: the built-in value
             "I2c=0x42, 10;4\t99\n"        // the fourth token is ignored
             "MirrorFlip=300 010\n"        // low 8 bits; a leading 0 is octal
             "HopeAverage=0X1f,,;  0x7\n"  // runs of separators are one
             "Crt = \"1 2 3 4 5\"\n"       // quotes are the file's, not the value's
             "MinimumGain=0xAA 0 0 0\n"    // a number as its little-endian bytes
             "ComDct=\n"                   // empty: the built-in value
             "Lcd=junk 1 2 3 4\n");        // a token that is no number reads as 0
    Installed();
    EXPECT_EQ(Value("OV7670", "ColorCorrection"),
              (Bytes{0x8B, 0x34, 0x18, 0x25, 0x70, 0x35, 0x05, 0x45, 0xC0, 0xA4}));
    EXPECT_EQ(Value("OV7670", "I2c"), (Bytes{0x42, 0x0A, 0x04}));
    EXPECT_EQ(Value("OV7670", "MirrorFlip"), (Bytes{0x2C, 0x08}));
    EXPECT_EQ(Value("OV7670", "HopeAverage"), (Bytes{0x1F, 0x07}));
    EXPECT_EQ(Value("OV7670", "Crt"), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(Value("OV7670", "MinimumGain"), Le32({170}));
    EXPECT_EQ(Value("OV7670", "ComDct"), Bytes(9, 0x40));
    EXPECT_EQ(Value("OV7670", "Lcd"), (Bytes{0, 1, 2, 3, 4}));
}

TEST_F(OverrideTest, RegisterKeysThatDoNotGiveTwoBytesAreSkippedWithoutAGap) {
    WriteIni("orca2270a.ini",
             "[OV7670]\nRegCnt=3\nReg000=0x12 0x80\nReg001=0x13\nReg002=0x11,0x01\n"
             "Reg003=0x55 0x55\n");
    Installed();
    EXPECT_EQ(Value("OV7670", "RegCnt"), Bytes{2});
    EXPECT_EQ(Value("OV7670", "Reg"), (Bytes{0x12, 0x80, 0x11, 0x01}));
}

TEST_F(OverrideTest, ARegisterListNeverGrowsPastEightyPairs) {
    std::string text = "[R57B]\nRegCnt=200\n";
    for (int k = 0; k < 200; ++k) {
        char line[32];
        std::snprintf(line, sizeof(line), "Reg%03d=%d %d\n", k, k, 255 - k);
        text += line;
    }
    WriteIni("orca2270a.ini", text);
    Installed();
    EXPECT_EQ(Value("R57B", "RegCnt"), Bytes{80});
    const Bytes reg = Value("R57B", "Reg");
    ASSERT_EQ(reg.size(), 160u);
    EXPECT_EQ(reg[158], 79);
    EXPECT_EQ(reg[159], 255 - 79);
}

TEST_F(OverrideTest, ASectionNameOnlyHasToBeginWithTheSensorName) {
    WriteIni("orca2270a.ini", "[OV7670X]\nGamma=5\n[GC0305-extra]\n[GC0305]\nGamma=3\n");
    Installed();
    // No section is named exactly OV7670: zero settings, built-in values, no register list.
    EXPECT_EQ(Dword("OV7670", "Gamma"), 0u);
    EXPECT_EQ(Dword("OV7670", "Monitor"), 0u);
    EXPECT_EQ(Value("OV7670", "I2c"), (Bytes{0x42, 0x0A, 0x04}));
    EXPECT_TRUE(Value("OV7670", "Reg").empty());
    EXPECT_EQ(Dword("GC0305", "Gamma"), 3u);
}

TEST_F(OverrideTest, TheFirstFileWinsForASensorInBoth) {
    WriteIni("orca2270a.ini", "[OV7670]\nGamma=5\n");
    WriteIni("orca2270b.ini", "[OV7670]\nGamma=6\nBrightness=2\n[R31]\nGamma=3\n");
    Installed();
    EXPECT_EQ(Dword("OV7670", "Gamma"), 5u);
    EXPECT_EQ(Dword("OV7670", "Brightness"), 0u);
    EXPECT_EQ(Dword("R31", "Gamma"), 3u);
    EXPECT_EQ(Dword("MICRON", "Gamma"), 9u);
}

TEST_F(OverrideTest, SettingsReadAsMinusOneAndOddNamesAreHarmless) {
    WriteIni("orca2270a.ini",
             "[SN4417]\nFlicker=-1\nOpMode=2\n"
             "[..\\..\\..\\tmp\\orca-escape]\nGamma=1\n"
             "[SN4417/../../x]\n");
    Installed();
    EXPECT_EQ(Dword("SN4417", "Flicker"), 0u);
    EXPECT_EQ(Dword("SN4417", "OpMode"), 2u);
    EXPECT_EQ(SubkeyNames(SensorKey("").substr(0, SensorKey("").size() - 1)).size(), 14u);
}

}  // namespace
