/*
 * Checks how orcactl parses the prop and tune command words. Items can be given by number, in
 * decimal or 0x hex, or by setting name in any case. Tests cover the get/set split with its
 * --default and --available flags, the wording of usage and range errors, and the reply size
 * TuneReplyBytes gives each tune command. Each table-driven test feeds a word list that starts
 * with "prop" or "tune", then compares the parsed fields or looks for a substring in the problem
 * text.
 */
#include <gtest/gtest.h>

#include "tools/orcactl/property_commands.h"

namespace {

using orcactl::ParsePropCommand;
using orcactl::ParseTuneCommand;

// Names match in any case ("brightness", "OPMODE"), and the flag may come before or after the
// item. A number with no known setting is named "item N", so 0x81 gives "item 129".
TEST(PropCommandTest, ItemsByNumberOrSettingNameInAnyCase) {
    const struct {
        std::vector<std::string> words;
        bool set;
        std::uint32_t item;
        std::uint32_t value;
        // query is the flag word: 0x80000000 for --default, 0x40000000 for --available and 0 for
        // neither.
        std::uint32_t query;
        const char* name;
    } cases[] = {
        {{"prop", "get", "brightness"}, false, 7, 0, 0, "Brightness"},
        {{"prop", "get", "OPMODE", "--default"}, false, 17, 0, 0x80000000, "OpMode"},
        {{"prop", "get", "--available", "led"}, false, 19, 0, 0x40000000, "Led"},
        {{"prop", "get", "3", "--available"}, false, 3, 0, 0x40000000, "Mirror"},
        {{"prop", "get", "0x81"}, false, 129, 0, 0, "item 129"},
        {{"prop", "set", "Contrast", "0x0A"}, true, 8, 10, 0, "Contrast"},
        {{"prop", "set", "21", "1"}, true, 21, 1, 0, "item 21"},
        {{"prop", "set", "0", "4294967295"}, true, 0, 0xFFFFFFFF, 0, "item 0"},
    };
    for (const auto& c : cases) {
        std::string problem;
        const auto parsed = ParsePropCommand(c.words, &problem);
        // ASSERT ends the test at the first case that fails to parse, because the field checks
        // below would dereference an empty result.
        ASSERT_TRUE(parsed) << c.words[2] << ": " << problem;
        EXPECT_EQ(parsed->set, c.set) << c.name;
        EXPECT_EQ(parsed->item, c.item) << c.name;
        EXPECT_EQ(parsed->value, c.value) << c.name;
        EXPECT_EQ(parsed->query, c.query) << c.name;
        EXPECT_EQ(parsed->name, c.name);
    }
}

// Each expected text only has to appear somewhere in the problem. Overlong words are quoted cut to
// 40 characters plus "...", so an option shows "--" and 38 more characters.
TEST(PropCommandTest, UsageErrorsSayWhatIsWrong) {
    const struct {
        std::vector<std::string> words;
        std::string says;
    } cases[] = {
        {{"prop"}, "usage: orcactl prop"},
        {{"prop", "get"}, "usage: orcactl prop"},
        {{"prop", "read", "Brightness"}, "usage: orcactl prop"},
        {{"prop", "set", "Brightness"}, "usage: orcactl prop"},
        {{"prop", "get", "Brightness", "3"}, "usage: orcactl prop"},
        {{"prop", "get", "Shine"}, "unknown item 'Shine'"},
        {{"prop", "get", "Shine"}, "Mirror, Flip, Backlight"},
        {{"prop", "get", "Brightness", "--loud"}, "unknown option '--loud'"},
        {{"prop", "get", "Led", "--default", "--available"}, "exclude each other"},
        {{"prop", "set", "Led", "1", "--default"}, "only with 'prop get'"},
        {{"prop", "get", "129", "--default"}, "items 3 to 20"},
        {{"prop", "get", "96"}, "orcactl tune"},
        {{"prop", "set", "Led", "-1"}, "unknown option '-1'"},
        {{"prop", "set", "Led", "4294967296"},
         "value must be a number from 0 to 4,294,967,295, not '4294967296'"},
        {{"prop", "set", "Led", std::string(300, '9')}, "not '" + std::string(40, '9') + "...'"},
        {{"prop", "get", std::string(300, 'x')}, "unknown item '" + std::string(40, 'x') + "...'"},
        {{"prop", "get", "Led", "--" + std::string(300, 'x')},
         "unknown option '--" + std::string(38, 'x') + "...'"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParsePropCommand(c.words, &problem)) << c.says;
        EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    }
}

// A missing ARG leaves argument at 0, and both words take hex, so "0x90" gives 144.
TEST(TuneCommandTest, CommandAndOptionalArgument) {
    std::string problem;
    const auto bare = ParseTuneCommand({"tune", "10"}, &problem);
    ASSERT_TRUE(bare) << problem;
    EXPECT_EQ(bare->command, 10U);
    EXPECT_EQ(bare->argument, 0U);
    const auto full = ParseTuneCommand({"tune", "0x90", "0x1305"}, &problem);
    ASSERT_TRUE(full) << problem;
    EXPECT_EQ(full->command, 144U);
    EXPECT_EQ(full->argument, 0x1305U);

    const struct {
        std::vector<std::string> words;
        std::string says;
    } cases[] = {
        {{"tune"}, "usage: orcactl tune"},
        {{"tune", "1", "2", "3"}, "usage: orcactl tune"},
        {{"tune", "ten"}, "COMMAND must be a number from 0 to 4,294,967,295, not 'ten'"},
        {{"tune", "10", "x"}, "ARG must be a number from 0 to 4,294,967,295, not 'x'"},
        {{"tune", std::string(300, '7')}, "not '" + std::string(40, '7') + "...'"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ParseTuneCommand(c.words, &problem)) << c.says;
        EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    }
}

// Commands outside the data-returning set, such as 11, 49 and 144, report 0 bytes.
TEST(TuneCommandTest, ReplySizesOfTheCommandsThatReturnData) {
    const struct {
        std::uint32_t command;
        std::uint32_t bytes;
    } cases[] = {{10, 4},   {23, 4},   {53, 4}, {48, 30}, {50, 1552},
                 {74, 552}, {75, 240}, {11, 0}, {49, 0},  {144, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(orcactl::TuneReplyBytes(c.command), c.bytes) << "command " << c.command;
    }
}

}  // namespace
