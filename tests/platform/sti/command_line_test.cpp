// Registered command lines split into words without a shell, and the launch arguments.
#include <gtest/gtest.h>

#include "platform/sti/command_line.h"
#include "platform/sti/sti_class.h"
#include "platform/sti/still_image.h"
#include "platform/streamclass/ksmedia.h"

namespace {

using Words = std::vector<std::string>;

// Each line is split as a shell would quote it but never interpreted. Quoted pieces next to plain
// text join into one word, and empty quotes give empty words. In double quotes a backslash escapes
// only a quote or backslash, so \n stays two characters. In single quotes a backslash is literal,
// so the quote after it closes the string. Outside quotes a backslash escapes the next character,
// and a trailing one is kept.
TEST(CommandLineTest, SplitsIntoWordsWithoutAShell) {
    const struct {
        const char* line;
        Words words;
    } cases[] = {
        {"/usr/bin/snap", {"/usr/bin/snap"}},
        {"  snap \t -a   b  ", {"snap", "-a", "b"}},
        {"'/opt/my apps/snap' \"x y\"", {"/opt/my apps/snap", "x y"}},
        {"a'b c'd", {"ab cd"}},
        {"snap '' \"\"", {"snap", "", ""}},
        {R"(snap "say \"hi\" \\ \n")", {"snap", R"(say "hi" \ \n)"}},
        {R"(snap 'it\'s)", {"snap", R"(it\s)"}},
        {R"(snap a\ b \'c)", {"snap", "a b", "'c"}},
        {R"(snap end\)", {"snap", R"(end\)"}},
        // What a shell would act on is plain text here.
        {"snap ; rm -rf / | cat && $(id) `id` $HOME *.jpg > out",
         {"snap", ";", "rm", "-rf", "/", "|", "cat", "&&", "$(id)", "`id`", "$HOME", "*.jpg", ">",
          "out"}},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto words = sti::SplitCommandLine(c.line, &error);
        // Each line must split successfully; on failure the reported error is shown.
        ASSERT_TRUE(words.has_value()) << c.line << ": " << error;
        EXPECT_EQ(*words, c.words) << c.line;
    }
}

// Refused lines yield no words and put a reason in error. Character positions count from 1, so the
// quote at index 5 of "snap 'open" is reported as character 6. An escaped double quote does not
// close the string.
TEST(CommandLineTest, RefusesLinesThatNameNoProgramOrAreUnterminated) {
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"", "names no program"},
        {" \t ", "names no program"},
        {"snap 'open", "unterminated ' quote at character 6"},
        {"snap \"open \\\"", "unterminated \" quote at character 6"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(sti::SplitCommandLine(c.line, &error).has_value()) << c.line;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
    }
}

TEST(CommandLineTest, LaunchArgumentsAreReadBack) {
    const std::string device = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
    // The launch arguments are one /StiDevice: word with the device name and one /StiEvent: word
    // with the event GUID in braces and upper case.
    const Words added = sti::LaunchArguments(device, KSEVENTSETID_VIDCAPTOSTI);
    EXPECT_EQ(added,
              (Words{"/StiDevice:" + device, "/StiEvent:{DB47DE20-F628-11D1-BA41-00A0C90D2B05}"}));
    // Other arguments before the launch pair must not disturb parsing.
    Words arguments = {"-x", "two words"};
    arguments.insert(arguments.end(), added.begin(), added.end());
    const auto launch = sti::ParseLaunchArguments(arguments);
    ASSERT_TRUE(launch.has_value());
    EXPECT_EQ(launch->deviceName, device);
    EXPECT_EQ(launch->event, KSEVENTSETID_VIDCAPTOSTI);
    // In any case, in any order.
    const auto lower = sti::ParseLaunchArguments(
        {"/stievent:{db47de20-f628-11d1-ba41-00a0c90d2b05}", "/STIDEVICE:cam"});
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(lower->deviceName, "cam");
    EXPECT_EQ(lower->event, KSEVENTSETID_VIDCAPTOSTI);

    // Parsing fails without both words, with an empty device name, or with an event that is not a
    // braced GUID.
    for (const Words& notLaunched : {Words{}, Words{"/StiDevice:cam"},
                                     Words{"/StiEvent:{DB47DE20-F628-11D1-BA41-00A0C90D2B05}"},
                                     Words{"/StiDevice:",
                                           "/StiEvent:{DB47DE20-F628-11D1-BA41-"
                                           "00A0C90D2B05}"},
                                     Words{"/StiDevice:cam", "/StiEvent:button"}}) {
        EXPECT_FALSE(sti::ParseLaunchArguments(notLaunched).has_value());
    }
}

// The static form reads the given argument list. It reports event code 0 and accepts a null code
// pointer. On failure it leaves the output strings untouched.
TEST(CommandLineTest, GetSTILaunchInformationAnswersFromTheArguments) {
    std::string device;
    std::string event;
    DWORD code = 7;
    EXPECT_EQ(sti::StillImage::GetSTILaunchInformation(
                  sti::LaunchArguments("cam", KSEVENTSETID_VIDCAPTOSTI), &device, &code, &event),
              S_OK);
    EXPECT_EQ(device, "cam");
    EXPECT_EQ(event, "{DB47DE20-F628-11D1-BA41-00A0C90D2B05}");
    EXPECT_EQ(code, 0u);
    device = "kept";
    EXPECT_EQ(sti::StillImage::GetSTILaunchInformation({"snap"}, &device, nullptr, &event),
              sti::STIERR_GENERIC);
    EXPECT_EQ(device, "kept");
    // This test program was started for no event.
    sti::StillImage still;
    // The instance form looks at this process's own arguments, which carry no launch pair.
    EXPECT_EQ(still.GetSTILaunchInformation(&device, nullptr, &event), sti::STIERR_GENERIC);
}

}  // namespace
