// Values of an override file that the installer does not take as written are named, by file,
// section and key, in the debug output of the installation; one such value changes nothing else.
#include <ostream>
#include <string>

#include "coinstaller_fixture.h"

namespace {

struct ReportCase {
    const char* line;     // one key of the [OV7670] section
    const char* value;    // the value written for it
    Bytes written;        // its bytes (a setting: the REG_DWORD's four)
    const char* message;  // what the debug output says after "orca2270a.ini [OV7670] "
};

// Gives googletest a printer for ReportCase, so a failing parameter is named by its INI text alone
// instead of a dump of the struct's bytes.
void PrintTo(const ReportCase& c, std::ostream* out) {
    *out << c.line;
}

// The values that are only partly taken still write something. "Saturation=9 apples" writes 9 and
// reports only the trailing text. The I2c row gives four numbers for three bytes, so only the
// first three are written: '300' is written as its low byte 2C and 'junk' as 00. In the RegCnt=90
// row, three missing keys are named and the remaining 90 - 3 = 87 are counted.
const ReportCase kCases[] = {
    {"Brightness=999999999999", "Brightness", Le32({0}),
     "Brightness: '999999999999' does not fit 32 bits (0 is written)"},
    {"Contrast=-3000000000", "Contrast", Le32({0}),
     "Contrast: '-3000000000' does not fit 32 bits (0 is written)"},
    {"Contrast=16", "Contrast", Le32({0}), "Contrast: 16 is outside 0 to 15 (0 is written)"},
    {"OpMode=-2", "OpMode", Le32({0}), "OpMode: -2 is outside 0 to 3 (0 is written)"},
    {"Gamma=abc", "Gamma", Le32({0}), "Gamma: 'abc' is not a number (0 is written)"},
    {"Saturation=9 apples", "Saturation", Le32({9}), "Saturation: the text after 9 is ignored"},
    {"GAMMA0=0x1FF 300 -5 abc",
     "GAMMA0",
     {0x01, 0x00, 0x01, 0x04, 0x08, 0x0E, 0x16, 0x21, 0x2E, 0x3D, 0x50, 0x65, 0x7D, 0x99, 0xB8,
      0xDB, 0xFF},
     "GAMMA0: '0x1FF' does not fit a byte; '300' does not fit a byte; '-5' does not fit a byte; "
     "'abc' is not a number; 4 of 17 bytes given (the built-in bytes are written)"},
    {"I2c=300 2 junk 4",
     "I2c",
     {0x2C, 0x02, 0x00},
     "I2c: '300' does not fit a byte; 'junk' is not a number; 4 numbers for 3 bytes (the rest is "
     "ignored) (written: '300' as 2C; 'junk' as 00)"},
    {"RegCnt=2\nReg000=0x12\nReg001=0x13 0x01",
     "Reg",
     {0x13, 0x01},
     "Reg000: 1 of 2 bytes given (the pair is left out)"},
    {"RegCnt=3\nReg000=0x12 0x80",
     "Reg",
     {0x12, 0x80},
     "RegCnt: Reg001, Reg002 missing (no pair for them)"},
    {"RegCnt=90",
     "RegCnt",
     {0},
     "RegCnt: 90 pairs named, the list holds 80; Reg000, Reg001, Reg002 and 87 more missing (no "
     "pair for them)"},
};

// Combines the co-installer fixture with a ReportCase parameter, so every row of kCases runs the
// same test.
class OverrideReportTest : public CoInstallerTest,
                           public ::testing::WithParamInterface<ReportCase> {};

// Mirror=1 sits before the line under test and Flip=1 after it. This shows that a rejected value
// neither stops the keys that follow it nor disturbs the keys before it.
TEST_P(OverrideReportTest, AValueNotTakenAsWrittenIsNamedAndTheOthersStay) {
    const ReportCase& c = GetParam();
    WriteIni("orca2270a.ini", std::string("[OV7670]\nMirror=1\n") + c.line + "\nFlip=1\n");
    const pnp::InstallResult result = Install();
    // A reported value is not an installation error: the install still returns ERROR_SUCCESS.
    ASSERT_EQ(result.error, ERROR_SUCCESS) << result.detail;
    EXPECT_EQ(Value("OV7670", c.value), c.written);
    // The report begins with the full path of the file under the root's "windows" directory, then
    // the section.
    const std::string file = (root_.Path() / "windows" / "orca2270a.ini").string();
    // The whole output must be this one line, so no other key of the section may be reported.
    EXPECT_EQ(result.coInstallerOutput, file + " [OV7670] " + c.message + "\n");
    EXPECT_EQ(Dword("OV7670", "Mirror"), 1u);
    EXPECT_EQ(Dword("OV7670", "Flip"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Values, OverrideReportTest, ::testing::ValuesIn(kCases));

// The counterpart of the reports above: values at the edges of their ranges, Flicker=-1, an empty
// ComDct and mixed hex and decimal bytes are all taken without a word.
TEST_F(CoInstallerTest, AFileTakenAsWrittenLeavesNothingToReport) {
    WriteIni("orca2270a.ini",
             "[OV7670]\nBrightness=15\nOpMode=3\nFlicker=-1\nI2c=0x42 10 04\nComDct=\n"
             "RegCnt=1\nReg000=0x12 0x80\n");
    const pnp::InstallResult result = Install();
    ASSERT_EQ(result.error, ERROR_SUCCESS) << result.detail;
    EXPECT_EQ(result.coInstallerOutput, "");
    EXPECT_EQ(Dword("OV7670", "Brightness"), 15u);
}

}  // namespace
