// orcactl under bad conditions: a damaged, read-only or busy registry, hostile key names, and
// output that cannot be written. Each failure is one line saying what it is, with exit code 1.
#include <sqlite3.h>

#include <fstream>
#include <string>

#include "orcactl_fixture.h"
#include "platform/registry/winreg.h"
#include "store_conditions.h"

namespace {

// Checks the shape every failure here must have: exit code 1, stderr starting with "orcactl: ",
// its first newline being its last character (so exactly one line), and the given words somewhere
// in it.
void ExpectOneLine(const Outcome& run, const std::string& words) {
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err.rfind("orcactl: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
}

// 5000 bytes of 'G' cannot be read as an SQLite database, so every command, whether it reads,
// writes or takes a key path, must stop at the store with the same one-line message, print nothing
// on stdout, and leave the file byte for byte as it was.
TEST_F(OrcactlTest, ADamagedStoreIsNamedAndLeftAsItIs) {
    const std::filesystem::path store = root_.Path() / "registry.db";
    const std::string garbage(5000, 'G');
    std::ofstream(store, std::ios::binary) << garbage;
    for (const char* command : {"registry dump", "registry dump 'HKLM\\SOFTWARE'", "info",
                                "formats", "reg read 6", "install", "run-config USB"}) {
        const Outcome run = Orcactl(command);
        ExpectOneLine(run, "is damaged or is not a registry");
        // A key path argument is parsed after the store is opened; the path error must not appear
        // in place of the store error.
        EXPECT_EQ(run.err.find("is not a registry key path"), std::string::npos) << command;
        EXPECT_EQ(run.out, "") << command;
    }
    EXPECT_EQ(FileBytes(store), garbage);
}

// The dump taken before the root is made read-only is the reference: reading must give the same
// text afterwards, while install, which writes, is refused.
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

// The writer's transaction takes the write lock and keeps an uncommitted change; the dump must
// still succeed and show the committed driver value.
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
    // Rolling back drops the change and the lock before the handle is closed.
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}

// The two commands whose result is a registry write: the button counter of a stream with a press,
// and the save of the user settings.
constexpr const char* kButtonStream = "stream --fast --frames 20 --button-at 15 --still";
constexpr const char* kSave = "prop set 21 1";

// The second pass holds a reader open across the whole check; its query makes it actually read the
// store first.
TEST_F(OrcactlTest, AReadOnlyRootRefusesWritesBeforeMakingThem) {
    ASSERT_EQ(Orcactl("install").exitCode, 0);
    // Alone, and while another program has the store open (its side files are then there, and
    // SQLite opens the protected store for reading without a word).
    for (const bool otherReader : {false, true}) {
        sqlite3* reader = nullptr;
        if (otherReader) {
            ASSERT_EQ(sqlite3_open((root_.Path() / "registry.db").c_str(), &reader), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(reader, "SELECT count(*) FROM keys", nullptr, nullptr, nullptr),
                      SQLITE_OK);
        }
        {
            // The inner block bounds the ReadOnlyRoot to the checks, so the reader is closed only
            // after it is gone.
            ReadOnlyRoot readOnly(root_.Path());
            if (!readOnly.Usable()) {
                // In the first pass reader is still null, and sqlite3_close on null does nothing.
                sqlite3_close(reader);
                GTEST_SKIP() << "cannot make a read-only root here";
            }
            for (const char* command : {kButtonStream, kSave}) {
                const Outcome run = Orcactl(command);
                // The expected text names the full path of the store, so each command must say
                // which registry it could not write.
                ExpectOneLine(run, "cannot write the registry: the registry '" +
                                       (root_.Path() / "registry.db").string() +
                                       "' cannot be written (read-only system root)");
                EXPECT_EQ(run.out, "") << command << (otherReader ? " beside a reader" : "");
            }
            // Reading the camera writes nothing the user asked for: it still works.
            EXPECT_EQ(Orcactl("setting get Brightness").exitCode, 0);
        }
        sqlite3_close(reader);
    }
}

// The dump text and the store bytes are taken before the file system is filled; FullRoot is built
// from those bytes with `leave` bytes free, 0 and then 64 KiB.
TEST_F(OrcactlTest, AFullFileSystemRefusesWritesAndIsStillRead) {
    ASSERT_EQ(Orcactl("install").exitCode, 0);
    const std::string before = Orcactl("registry dump").out;
    const std::string store = FileBytes(root_.Path() / "registry.db");
    // Nothing left at all (a writer cannot even make its files beside the store), and a little
    // less than a command's writes may need.
    for (const std::size_t leave : {std::size_t{0}, std::size_t{64 * 1024}}) {
        FullRoot full(root_.Path(), store, leave);
        if (!full.Usable()) {
            GTEST_SKIP() << "cannot mount a small file system here (needs the superuser)";
        }
        // Reads must work unchanged on a full file system: the dump matches the earlier one and
        // formats succeeds.
        const Outcome dump = Orcactl("registry dump");
        EXPECT_EQ(dump.exitCode, 0) << leave << ": " << dump.err;
        EXPECT_TRUE(dump.out == before) << leave;
        EXPECT_EQ(Orcactl("formats").exitCode, 0) << leave;
        // Both write commands must fail with the out-of-space reason and print nothing on stdout.
        for (const char* command : {kButtonStream, kSave}) {
            const Outcome run = Orcactl(command);
            ExpectOneLine(run, "cannot be written: no space left on its file system");
            EXPECT_EQ(run.out, "") << command;
        }
        // Only when some space is left can a new root be attempted: making a fresh registry there
        // must fail as an installation error naming the new store's path.
        if (leave != 0) {
            // A first installation, in a new root beside the full store.
            const Outcome fresh =
                Orcactl("--root '" + (root_.Path() / "fresh").string() + "' formats", false);
            EXPECT_EQ(fresh.exitCode, 1);
            EXPECT_EQ(fresh.err.rfind("orcactl: the camera could not be installed: ", 0), 0u)
                << fresh.err;
            EXPECT_NE(
                fresh.err.find("registry '" + (root_.Path() / "fresh" / "registry.db").string() +
                               "' cannot be written: no space left on its file system\n"),
                std::string::npos)
                << fresh.err;
        }
    }
}

// While WriteLock holds the store's write lock, each write command first says it is waiting (at
// most 3 s), then gives up with the busy error; the whole of stderr is compared, so nothing else
// may be printed.
TEST_F(OrcactlTest, AnotherProgramsWriteIsWaitedForThenNamed) {
    ASSERT_EQ(Orcactl("install").exitCode, 0);
    const std::string store = (root_.Path() / "registry.db").string();
    {
        WriteLock lock(root_.Path() / "registry.db");
        ASSERT_TRUE(lock.Held());
        for (const char* command : {kButtonStream, kSave}) {
            const Outcome run = Orcactl(command);
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_EQ(run.out, "") << command;
            EXPECT_EQ(run.err,
                      "orcactl: waiting for another program's write to the registry '" + store +
                          "' to end (at most 3 s)\norcactl: cannot write the "
                          "registry: the registry '" +
                          store + "' is busy: another program has held its write lock too long\n");
        }
    }
    // The lock is released at the end of the block above, so the same save now succeeds silently.
    const Outcome saved = Orcactl(kSave);
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_EQ(saved.err, "");
}

// An installed store with damaged pages: every command, including the writes and install itself,
// must be refused with the same line, and the file must not be touched.
TEST_F(OrcactlTest, AStoreWithDamagedPagesIsRefusedAndLeftAsItIs) {
    ASSERT_EQ(Orcactl("install").exitCode, 0);
    const std::filesystem::path store = root_.Path() / "registry.db";
    DamagePages(store, 10, 5);
    const std::string damaged = FileBytes(store);
    for (const char* command :
         {"registry dump", "formats", "info", "reg read 6", "setting get Brightness",
          "prop get Brightness", kSave, kButtonStream, "install", "run-config USB"}) {
        const Outcome run = Orcactl(command);
        ExpectOneLine(run, "the registry '" + store.string() +
                               "' is damaged or is not a registry (it is left as it is)");
        EXPECT_EQ(run.out, "") << command;
    }
    EXPECT_TRUE(FileBytes(store) == damaged);
}

// A write the driver tried and the store refused, after the checks before the command passed.
TEST_F(OrcactlTest, AWriteTheDriverCouldNotMakeIsNamed) {
    ASSERT_EQ(Orcactl("install").exitCode, 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root_.Path() / "registry.db").c_str(), &db), SQLITE_OK);
    // The trigger aborts only two inserts: any value named orca2270 (the button counter) and a
    // Brightness value under a key whose fold is CUSTOMCONFIG. The checks before the command
    // therefore pass, and only the driver's own write fails.
    ASSERT_EQ(sqlite3_exec(db, R"sql(
        CREATE TRIGGER refuse BEFORE INSERT ON key_values
        WHEN NEW.name = 'orca2270' OR (NEW.name = 'Brightness' AND
             NEW.key_id IN (SELECT id FROM keys WHERE fold = 'CUSTOMCONFIG'))
        BEGIN SELECT RAISE(ABORT, 'refused'); END;)sql",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The trigger stays in the store for both commands below.
    sqlite3_close(db);

    const Outcome stream = Orcactl(kButtonStream);
    EXPECT_EQ(stream.exitCode, 1) << stream.err;
    // The message counts the press the stream saw even though its counter was not stored.
    EXPECT_NE(stream.err.find("orcactl: the driver could not write the button counter "
                              "'HKLM\\SOFTWARE\\Lensworks\\orca2270' (1 press counted): "),
              std::string::npos)
        << stream.err;
    const Outcome save = Orcactl(kSave);
    EXPECT_EQ(save.exitCode, 1) << save.err;
    EXPECT_NE(save.err.find("orcactl: the settings were not saved: the value 'Brightness' of "
                            "'HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\"),
              std::string::npos)
        << save.err;
}

// Where a new system root may be made, and a registry that was emptied.
TEST_F(OrcactlTest, ANewRootIsMadeOnlyInAnEmptyOrNewFolderAndSaidSo) {
    // A successful new root reports this prefix; the rows with exit code 0 expect it.
    const std::string newRoot = "orcactl: made a new system root in '";
    const struct {
        const char* what;
        // nullptr means no file is made (an empty folder); "" means the folder itself is not made.
        const char* file;  // made in the folder before the command
        const char* command;
        int exitCode;
        std::string message;
    } cases[] = {
        {"empty folder", nullptr, "registry dump", 0, newRoot},
        {"missing folder", "", "registry dump", 0, newRoot},
        {"override files only", "windows/orca2270a.ini", "install", 0, newRoot},
        {"other files", "notes.txt", "registry dump", 1,
         "' is not a system root: it holds other files and no registry.db"},
        {"0-byte registry", "registry.db", "formats", 0,
         "(0 bytes) and is taken as a new one: the configuration and the button counter it once "
         "held are gone"},
    };
    // Each case gets its own folder, named 1 to 5 by `number`.
    int number = 0;
    for (const auto& c : cases) {
        std::filesystem::path folder = root_.Path() / std::to_string(++number);
        // For "" the target is root/N/deeper, and neither level exists, so the command must make
        // both.
        if (c.file != nullptr && *c.file == '\0') {
            folder /= "deeper";
        } else {
            std::filesystem::create_directory(folder);
        }
        // The file and any folders above it are made, empty; "windows/orca2270a.ini" thus makes a
        // windows folder.
        if (c.file != nullptr && *c.file != '\0') {
            std::filesystem::create_directories((folder / c.file).parent_path());
            std::ofstream(folder / c.file) << "";
        }
        const Outcome run = Orcactl("--root '" + folder.string() + "' " + c.command, false);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        // Every case, success or not, must write exactly one line to stderr.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.what << ": " << run.err;
        const bool made = c.exitCode == 0;
        // A registry.db must appear exactly when the command succeeded; a windows folder must
        // appear then too, or when the case made it itself.
        EXPECT_EQ(std::filesystem::exists(folder / "registry.db"), made) << c.what;
        EXPECT_EQ(std::filesystem::exists(folder / "windows"),
                  made || std::string(c.what) == "override files only")
            << c.what;
    }
}

TEST_F(OrcactlTest, ControlCharactersInNamesAreEscaped) {
    // This dump makes the root before keys are written straight through the registry API below.
    ASSERT_EQ(Orcactl("registry dump HKCR").exitCode, 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\evil\n[HKLM\\FORGED]\x1b[2J", &key),
              ERROR_SUCCESS);
    const char data[] = "line\nbreak";
    // sizeof(data) includes the terminating NUL, which the dump does not show.
    RegSetValueEx(key, "va\rlue", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof(data));
    RegCloseKey(key);

    const Outcome dump = Orcactl("registry dump 'HKLM\\SOFTWARE'");
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    // The newline, escape and carriage return must appear as \xNN text, so a key name cannot start
    // a forged [HKLM\FORGED] line or send terminal codes.
    EXPECT_EQ(dump.out.find("\n[HKLM\\FORGED]"), std::string::npos) << dump.out;
    EXPECT_EQ(dump.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(dump.out.find('\r'), std::string::npos);
    EXPECT_NE(dump.out.find("[HKLM\\SOFTWARE\\evil\\x0A[HKLM\\FORGED]\\x1B[2J]\n"),
              std::string::npos)
        << dump.out;
    EXPECT_NE(dump.out.find("va\\x0Dlue REG_SZ line\\x0Abreak\n"), std::string::npos) << dump.out;

    // printf turns the doubled backslash into one and \033 into an escape character, so the
    // missing key's name holds a real escape, which the error line must show as \x1B.
    const Outcome missing = Orcactl("registry dump \"$(printf 'HKLM\\\\no\\033[31mred')\"");
    ExpectOneLine(missing, "no registry key 'HKLM\\no\\x1B[31mred'");
}

TEST_F(OrcactlTest, OutputThatCannotBeWrittenIsAnError) {
    // A root made before: the first command on a fresh one also tells of the new root.
    ASSERT_EQ(Orcactl("registry dump HKCR").exitCode, 0);
    for (const char* command : {"info", "formats", "registry dump", "install", "--help"}) {
        // Writes to /dev/full fail with no space left, so each command, --help included, must
        // notice that its stdout could not be written and report it.
        const Outcome run = Orcactl(std::string(command) + " >/dev/full");
        ExpectOneLine(run, "cannot write the output");
    }
}

TEST_F(OrcactlTest, OptionsMayFollowTheCommand) {
    // --sensor and --chip come after the command word and still choose the camera: the answer
    // lists that camera's two MJPG modes.
    const Outcome after = Orcactl("formats --sensor 11 --chip 0");
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.out, "pin 1: MJPG 352x288 10 fps\npin 1: MJPG 176x144 10 fps\n");
}

}  // namespace
