// The device host's start of a registered application: the words as they are, a program that is
// not the host's child, and failures told.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_root.h"
#include "tools/devhost/detached_process.h"

namespace {

class DetachedProcessTest : public ::testing::Test {
  protected:
    // The started program's file, once it is there (a minute at most).
    std::string WaitForFile(const std::filesystem::path& file) {
        for (int i = 0; i < 3000 && !std::filesystem::exists(file); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // No child of this process is left, running or ended.
    static void ExpectNoChild() {
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }

    testing_support::TempRoot root_;
};

TEST_F(DetachedProcessTest, StartsTheWordsAsTheyAreAndLeavesNoChild) {
    const std::filesystem::path odd = root_.Path() / "a b;$(touch c)";
    pid_t pid = 0;
    std::string error;
    // Found on PATH; the odd name is one argument.
    ASSERT_TRUE(devhost::StartDetached({"touch", odd.string()}, {}, &pid, &error)) << error;
    EXPECT_GT(pid, 0);
    ExpectNoChild();
    WaitForFile(odd);
    EXPECT_TRUE(std::filesystem::exists(odd));
    EXPECT_FALSE(std::filesystem::exists(root_.Path() / "c"));
}

TEST_F(DetachedProcessTest, TheProgramGetsTheEnvironmentAndDefaultSignals) {
    // The host blocks its stop signals on every thread; a started program must not inherit that.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &stop, &before);
    // And it ignores SIGPIPE.
    struct sigaction pipeBefore {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &pipeBefore);
    const std::filesystem::path status = root_.Path() / "status.txt";
    const std::filesystem::path out = root_.Path() / "out.txt";
    pid_t pid = 0;
    std::string error;
    // cp reads its own status (a shell would reset the mask itself).
    const bool copied =
        devhost::StartDetached({"cp", "/proc/self/status", status.string()}, {}, &pid, &error);
    const bool started =
        devhost::StartDetached({"/bin/sh", "-c",
                                "echo \"root=$ORCA_SYSTEM_ROOT\" > " + out.string() +
                                    ".part && mv " + out.string() + ".part " + out.string()},
                               {"ORCA_SYSTEM_ROOT=/the/root"}, &pid, &error);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGPIPE, &pipeBefore, nullptr);
    ASSERT_TRUE(copied && started) << error;
    EXPECT_EQ(WaitForFile(out), "root=/the/root\n");
    for (int i = 0; i < 3000 && WaitForFile(status).find("SigBlk") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string text = WaitForFile(status);
    EXPECT_NE(text.find("SigBlk:\t0000000000000000"), std::string::npos) << text;
    EXPECT_NE(text.find("SigIgn:\t0000000000000000"), std::string::npos) << text;
    ExpectNoChild();
}

TEST_F(DetachedProcessTest, AProgramThatCannotRunIsReported) {
    const std::filesystem::path plain = root_.Path() / "not-a-program";
    std::ofstream(plain) << "text\n";
    const struct {
        std::vector<std::string> words;
        const char* error;
    } cases[] = {
        {{"orca-no-such-program"}, "'orca-no-such-program' is not found on PATH"},
        {{plain.string()}, "Permission denied"},
        {{(root_.Path() / "missing").string()}, "No such file or directory"},
        {{}, "no program"},
    };
    for (const auto& c : cases) {
        pid_t pid = 0;
        std::string error;
        EXPECT_FALSE(devhost::StartDetached(c.words, {}, &pid, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    ExpectNoChild();
}

}  // namespace
