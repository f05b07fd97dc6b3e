// orcactl's own options: where their values come from and how errors show the user's input.
#include "tools/orcactl/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/orcactl/output.h"

namespace {

// Puts the program name in front as argv[0] and hands ParseArguments pointers into the copied
// words, which live until the call returns.
std::optional<orcactl::Arguments> Parse(std::vector<std::string> words, std::string* error) {
    words.insert(words.begin(), "orcactl");
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    return orcactl::ParseArguments(static_cast<int>(argv.size()), argv.data(), error);
}

// A value may follow '=' or come as the next word, and an option of orcactl's may also come after
// the command word, as --chip=3 does. Only the first '=' splits, so the root keeps "a=b". Where
// nothing is given, the expected sensor type is 5, the chip 8 and the root empty.
TEST(ArgumentsTest, ValuesAttachedOrFollowingAndTheEndOfOptions) {
    const struct {
        std::vector<std::string> words;
        unsigned sensor;
        unsigned chip;
        std::string root;
        std::vector<std::string> command;
    } cases[] = {
        {{"--sensor=11", "--chip=0x0C", "--root=/tmp/a=b", "info"}, 11, 0x0C, "/tmp/a=b", {"info"}},
        {{"--sensor", "11", "info", "--chip=3"}, 11, 3, "", {"info"}},
        // The command's own options are handed on as two words.
        {{"stream", "--frames=5", "--still"}, 5, 8, "", {"stream", "--frames", "5", "--still"}},
        // After '--' nothing is an option of orcactl's.
        {{"--sensor=1", "--", "registry", "dump", "--root", "-x"},
         1,
         8,
         "",
         {"registry", "dump", "--root", "-x"}},
        {{"--", "--sensor=2"}, 5, 8, "", {"--sensor=2"}},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto arguments = Parse(c.words, &error);
        // Each failure is labelled with the case's first word, so the message shows which case
        // failed.
        ASSERT_TRUE(arguments) << c.words.front() << ": " << error;
        EXPECT_EQ(arguments->sensorType, c.sensor) << c.words.front();
        EXPECT_EQ(arguments->chipId, c.chip) << c.words.front();
        EXPECT_EQ(arguments->root, c.root) << c.words.front();
        EXPECT_EQ(arguments->command, c.command) << c.words.front();
    }
    // --version sets only its own flag; help stays false.
    std::string error;
    const auto version = Parse({"--version"}, &error);
    ASSERT_TRUE(version) << error;
    EXPECT_TRUE(version->version);
    EXPECT_FALSE(version->help);
}

TEST(ArgumentsTest, ErrorsNameBothBoundsAndCutTheInput) {
    // Input is quoted cut to 40 characters plus "...": for --chip that is 40 nines, and for the
    // unknown option it is "--" plus 38 nines, again 40. Bounds are written with thousands commas,
    // as in "1 to 1,000".
    const std::string overlong(300, '9');
    const struct {
        std::vector<std::string> words;
        std::string error;
    } cases[] = {
        {{"--time-scale=0", "info"}, "--time-scale takes a factor from 1 to 1,000, not '0'"},
        {{"--sensor=16"}, "--sensor takes a sensor type from 0 to 15, not '16'"},
        {{"--chip", overlong},
         "--chip takes a value from 0 to 255, not '" + overlong.substr(0, 40) + "...'"},
        {{"--root="}, "--root needs a folder"},
        {{"--chip"}, "--chip needs a value"},
        {{"--version=2"}, "--version takes no value"},
        {{"--" + overlong},
         "unknown option '--" + overlong.substr(0, 38) + "...' (see orcactl --help)"},
    };
    for (const auto& c : cases) {
        std::string error;
        // Every case must fail, with exactly the expected error text.
        EXPECT_FALSE(Parse(c.words, &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

// 40 characters are quoted whole, and 41 are cut to 40 plus "...". Here the two-byte é would take
// bytes 40 and 41, so the cut moves back before it and only the 39 'a' remain.
TEST(ArgumentsTest, QuotedCutsOnlyWhatIsTooLongAndNotInsideACharacter) {
    EXPECT_EQ(orcactl::Quoted(std::string(40, 'a')), "'" + std::string(40, 'a') + "'");
    EXPECT_EQ(orcactl::Quoted(std::string(41, 'a')), "'" + std::string(40, 'a') + "...'");
    // 39 ASCII characters, then a two-byte character across the cut.
    const std::string accented = std::string(39, 'a') + "\xC3\xA9" + "zz";
    EXPECT_EQ(orcactl::Quoted(accented), "'" + std::string(39, 'a') + "...'");
    // RangeText groups each bound's digits by threes, up to 4,294,967,295, the largest 32-bit
    // unsigned value.
    EXPECT_EQ(orcactl::RangeText(0, 999), "0 to 999");
    EXPECT_EQ(orcactl::RangeText(1, 1000000), "1 to 1,000,000");
    EXPECT_EQ(orcactl::RangeText(0, 4294967295ULL), "0 to 4,294,967,295");
}

}  // namespace
