// The still-image service of the device host: the devices it keeps, the applications registered
// with `orcactl sti`, and their start when the camera's button is pressed.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "devhost_fixture.h"

namespace {

constexpr char kDeviceName[] = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
constexpr char kButtonEvent[] = "{DB47DE20-F628-11D1-BA41-00A0C90D2B05}";

// `text` as one word for the shell that runs orcactl.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

class StiTest : public DeviceHostTest {
  protected:
    // The launch files sti_recorder wrote in `folder`, complete ones only.
    static std::vector<std::filesystem::path> Launches(const std::filesystem::path& folder) {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() != ".part") {
                found.push_back(entry.path());
            }
        }
        return found;
    }
    // Waits (a minute at most) for the first launch file in `folder`.
    static std::vector<std::filesystem::path> WaitForLaunch(const std::filesystem::path& folder) {
        for (int i = 0; i < 3000 && Launches(folder).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Launches(folder);
    }
    static std::string Text(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path Folder(const std::string& name) {
        const std::filesystem::path folder = root_.Path() / name;
        std::filesystem::create_directory(folder);
        return folder;
    }
    // Registers sti_recorder writing into `folder`, followed by `words` of a command line.
    void RegisterRecorder(const std::string& name, const std::filesystem::path& folder,
                          const std::string& words) {
        const std::string line =
            std::string(STI_RECORDER_PATH) + " " + folder.string() + " " + words;
        const Outcome run = Orcactl("sti register " + name + " " + ShellQuoted(line));
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    void PressButton() {
        const Outcome run = Orcactl("host button");
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
};

TEST_F(StiTest, ListShowsTheCameraOfTheRunningHost) {
    Outcome run = Orcactl("sti list");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("no device host runs for"), std::string::npos) << run.err;

    ASSERT_EQ(Orcactl("host start").exitCode, 0);
    run = Orcactl("sti list");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind(std::string(kDeviceName) + "\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("port name:     \\??\\USB#VID_3C5E&PID_0752#"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("button starts: nothing"), std::string::npos) << run.out;

    ASSERT_EQ(Orcactl("sti register snap /usr/bin/true").exitCode, 0);
    run = Orcactl("sti list");
    EXPECT_NE(run.out.find("button starts: snap\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  snap = /usr/bin/true\n"), std::string::npos) << run.out;
}

TEST_F(StiTest, RegistrationErrors) {
    MakeRoot();
    struct Case {
        const char* arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {"sti unregister nobody", 1, "no application named 'nobody' is registered"},
        {"sti register snap \"'/usr/bin/true\"", 2, "unterminated ' quote"},
        {"sti register snap '  '", 2, "names no program"},
        {"sti register a,b /usr/bin/true", 2, "hold a comma"},
        {"sti register snap", 2, "usage: orcactl sti list"},
        {"sti", 2, "usage: orcactl sti list"},
    };
    for (const Case& c : cases) {
        const Outcome run = Orcactl(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
    }
    ASSERT_EQ(Orcactl("sti register snap /usr/bin/true").exitCode, 0);
    // Names are the registry's value names: any case finds them.
    EXPECT_EQ(Orcactl("sti unregister SNAP").exitCode, 0);
    EXPECT_EQ(Orcactl("sti unregister snap").exitCode, 1);
}

// The registered application is started as a program of its own, its command line split into
// words without a shell, with the device's name and the event after them; it finds the root and
// the event through the still-image API. Unregistered, it is not started again.
TEST_F(StiTest, TheButtonStartsTheRegisteredApplication) {
    ASSERT_EQ(Orcactl("host start").exitCode, 0);
    const std::filesystem::path first = Folder("first");
    const std::filesystem::path injected = root_.Path() / "injected";
    RegisterRecorder("first", first,
                     "'two words' ;$(touch " + injected.string() + ") \"a\\\"b\" |&");
    // Button presses reach the host in the frames of a running stream.
    BackgroundClient stream(Run() / "devhost.socket", "run", root_.Path() / "stream.txt");
    ASSERT_TRUE(stream.WaitFor("streaming\n"));

    PressButton();
    const std::vector<std::filesystem::path> launches = WaitForLaunch(first);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(Text(launches[0]),
              "arg: two words\n"
              "arg: ;$(touch\n"
              "arg: " +
                  injected.string() +
                  ")\n"
                  "arg: a\"b\n"
                  "arg: |&\n"
                  "arg: /StiDevice:" +
                  std::string(kDeviceName) +
                  "\n"
                  "arg: /StiEvent:" +
                  kButtonEvent +
                  "\n"
                  "root: " +
                  root_.Path().string() +
                  "\n"
                  "launch: " +
                  kDeviceName + " " + kButtonEvent +
                  "\n"
                  "devices: 1\n"
                  "notification: " +
                  kButtonEvent + "\n");
    EXPECT_FALSE(std::filesystem::exists(injected));
    // Not the host's child: nothing the host would have to reap.
    const std::string pid = launches[0].filename().string().substr(7);
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string fields;
    if (std::getline(stat, fields)) {
        std::istringstream rest(fields.substr(fields.rfind(')') + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        EXPECT_NE(parent, HostPid()) << fields;
    }

    ASSERT_EQ(Orcactl("sti unregister first").exitCode, 0);
    const std::filesystem::path second = Folder("second");
    RegisterRecorder("second", second, "");
    PressButton();
    ASSERT_EQ(WaitForLaunch(second).size(), 1u);
    EXPECT_EQ(Launches(first).size(), 1u);
}

}  // namespace
