// orcactl under bad conditions: a damaged, read-only or busy registry, hostile key names, and
// output that cannot be written. Each failure is one line saying what it is, with exit code 1.
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "orcactl_fixture.h"
#include "platform/registry/winreg.h"

namespace {

std::string FileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void ExpectOneLine(const Outcome& run, const std::string& words) {
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err.rfind("orcactl: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
}

TEST_F(OrcactlTest, ADamagedStoreIsNamedAndLeftAsItIs) {
    const std::filesystem::path store = root_.Path() / "registry.db";
    const std::string garbage(5000, 'G');
    std::ofstream(store, std::ios::binary) << garbage;
    for (const char* command : {"registry dump", "registry dump 'HKLM\\SOFTWARE'", "info",
                                "formats", "reg read 6", "install", "run-config USB"}) {
        const Outcome run = Orcactl(command);
        ExpectOneLine(run, "is damaged or is not a registry");
        EXPECT_EQ(run.err.find("is not a registry key path"), std::string::npos) << command;
        EXPECT_EQ(run.out, "") << command;
    }
    EXPECT_EQ(FileText(store), garbage);
}

// A read-only root: through a read-only bind mount when we are the superuser (who may write
// anything else), through the permissions otherwise.
class ReadOnlyRoot {
  public:
    explicit ReadOnlyRoot(const std::filesystem::path& root) : root_(root) {
        if (geteuid() == 0) {
            mounted_ = mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                       mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                             nullptr) == 0;
            usable_ = mounted_;
        } else {
            std::filesystem::permissions(root, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::remove);
            std::filesystem::permissions(root / "registry.db", std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::remove);
            usable_ = true;
        }
    }
    ~ReadOnlyRoot() {
        if (mounted_) {
            umount(root_.c_str());
        } else if (geteuid() != 0) {
            std::filesystem::permissions(root_, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
            std::filesystem::permissions(root_ / "registry.db", std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
        }
    }
    bool Usable() const { return usable_; }

  private:
    std::filesystem::path root_;
    bool mounted_ = false;
    bool usable_ = false;
};

TEST_F(OrcactlTest, AReadOnlyRootCanStillBeDumped) {
    ASSERT_EQ(Orcactl("install").exitCode, 0);
    const std::string before = Orcactl("registry dump").out;
    ReadOnlyRoot readOnly(root_.Path());
    if (!readOnly.Usable()) {
        GTEST_SKIP() << "cannot make a read-only root here";
    }
    const Outcome dump = Orcactl("registry dump");
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_EQ(dump.out, before);
    ExpectOneLine(Orcactl("install"), "cannot be written (read-only system root)");
}

TEST_F(OrcactlTest, ReadersDoNotWaitForAnotherProcesssWriter) {
    ASSERT_EQ(Orcactl("install").exitCode, 0);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open((root_.Path() / "registry.db").c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; UPDATE keys SET last_write = 1;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // A reader that waited for the write lock would fail after its busy time-out instead.
    const Outcome dump = Orcactl("registry dump 'HKLM\\SYSTEM\\CurrentControlSet\\Enum'");
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_NE(dump.out.find("Driver REG_SZ {6BDD1FC6"), std::string::npos) << dump.out;
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}

TEST_F(OrcactlTest, ControlCharactersInNamesAreEscaped) {
    ASSERT_EQ(Orcactl("registry dump HKCR").exitCode, 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\evil\n[HKLM\\FORGED]\x1b[2J", &key),
              ERROR_SUCCESS);
    const char data[] = "line\nbreak";
    RegSetValueEx(key, "va\rlue", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof(data));
    RegCloseKey(key);

    const Outcome dump = Orcactl("registry dump 'HKLM\\SOFTWARE'");
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_EQ(dump.out.find("\n[HKLM\\FORGED]"), std::string::npos) << dump.out;
    EXPECT_EQ(dump.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(dump.out.find('\r'), std::string::npos);
    EXPECT_NE(dump.out.find("[HKLM\\SOFTWARE\\evil\\x0A[HKLM\\FORGED]\\x1B[2J]\n"),
              std::string::npos)
        << dump.out;
    EXPECT_NE(dump.out.find("va\\x0Dlue REG_SZ line\\x0Abreak\n"), std::string::npos) << dump.out;

    const Outcome missing = Orcactl("registry dump \"$(printf 'HKLM\\\\no\\033[31mred')\"");
    ExpectOneLine(missing, "no registry key 'HKLM\\no\\x1B[31mred'");
}

TEST_F(OrcactlTest, OutputThatCannotBeWrittenIsAnError) {
    for (const char* command : {"info", "formats", "registry dump", "install", "--help"}) {
        const Outcome run = Orcactl(std::string(command) + " >/dev/full");
        ExpectOneLine(run, "cannot write the output");
    }
}

TEST_F(OrcactlTest, OptionsMayFollowTheCommand) {
    const Outcome after = Orcactl("formats --sensor 11 --chip 0");
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.out, "pin 1: MJPG 352x288 10 fps\npin 1: MJPG 176x144 10 fps\n");
}

}  // namespace
