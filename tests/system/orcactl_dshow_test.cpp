// orcactl as a DirectShow program: devices through the system device enumerator, grab through a
// capture graph into the sample grabber, ext through ICameraExtension of orca2270.ax aggregated
// into the proxy's capture filter; all against the device host.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "devhost_fixture.h"
#include "platform/registry/winreg.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

std::uint32_t U32(const Bytes& bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// The pixel rows of a 640 x 480 24-bit bottom-up bitmap, as they lie in the file; empty (with a
// failure) when the file is not one.
Bytes BitmapPixels(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const Bytes bytes(std::istreambuf_iterator<char>(file), {});
    const std::size_t rowBytes = kWidth * 3;  // a multiple of four: no padding
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') {
        ADD_FAILURE() << path << " is not a bitmap";
        return {};
    }
    EXPECT_EQ(U32(bytes, 18), static_cast<std::uint32_t>(kWidth)) << path;
    EXPECT_EQ(U32(bytes, 22), static_cast<std::uint32_t>(kHeight)) << path << ": bottom-up rows";
    EXPECT_EQ(bytes[28] | (bytes[29] << 8), 24) << path;  // bits per pixel
    EXPECT_EQ(U32(bytes, 30), 0u) << path;                // uncompressed
    const std::uint32_t offset = U32(bytes, 10);
    if (bytes.size() != offset + rowBytes * kHeight) {
        ADD_FAILURE() << path << " holds " << bytes.size() << " bytes, not " << kHeight
                      << " rows of " << rowBytes;
        return {};
    }
    return Bytes(bytes.begin() + offset, bytes.end());
}

// A still scene (the built-in one has a moving square), as a binary PPM.
std::filesystem::path WriteStillScene(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / "still-scene.ppm";
    std::ofstream file(path, std::ios::binary);
    file << "P6\n160 120\n255\n";
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x) {
            file.put(static_cast<char>(30 + 150 * x / 160));
            file.put(static_cast<char>(60 + y));
            file.put(static_cast<char>(200 - x));
        }
    }
    return path;
}

class OrcactlDirectShowTest : public DeviceHostTest {
  protected:
    void StartHost(const std::string& options = "--fast") {
        const Outcome run = Orcactl("host start " + options);
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    static void ExpectOneLineError(const Outcome& run, const std::string& text) {
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
};

TEST_F(OrcactlDirectShowTest, DevicesListsTheCameraAsTheDeviceEnumeratorSeesIt) {
    StartHost();
    const Outcome run = Orcactl("devices");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // One device: its name, then its path with the camera's ids.
    EXPECT_EQ(run.out.rfind("Orca 2270 USB Camera  \\??\\USB#VID_3C5E&PID_0752#", 0), 0u)
        << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;

    ASSERT_EQ(Orcactl("host unplug").exitCode, 0);
    const Outcome none = Orcactl("devices");
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out, "no video input device\n");
}

TEST_F(OrcactlDirectShowTest, ExtReachesTheDriverThroughTheRegisteredHandler) {
    StartHost();
    // Not registered: the filter works without the interface, and ext says how to get it.
    ExpectOneLineError(Orcactl("ext get Brightness"), "orca2270.ax is not registered");
    // The keys every system has, shared by all servers and drivers: not the server's to remove.
    for (const char* shared : {"SOFTWARE\\Classes\\CLSID",
                               "SYSTEM\\CurrentControlSet\\Control\\MediaInterfaces",
                               "SYSTEM\\CurrentControlSet\\Control\\MediaSets"}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, shared, &key), ERROR_SUCCESS) << shared;
        RegCloseKey(key);
    }
    const std::string before = Orcactl("registry dump").out;

    Outcome run = Orcactl(std::string("regsvr '") + ORCA2270_AX_PATH + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = Orcactl("ext set Brightness 7");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Brightness set to 7\n");
    EXPECT_EQ(Orcactl("prop get Brightness").out, "Brightness = 7\n");
    EXPECT_EQ(Orcactl("ext get brightness").out, "Brightness = 7\n");
    // The driver's refusal comes back as the HRESULT, in one line.
    ExpectOneLineError(Orcactl("ext set OpMode 4"),
                       "setting OpMode to 4 through ICameraExtension failed: 0x");
    EXPECT_EQ(Orcactl("ext set Brightness").exitCode, 2);

    run = Orcactl(std::string("regsvr -u '") + ORCA2270_AX_PATH + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string after = Orcactl("registry dump").out;
    EXPECT_TRUE(after == before) << "before regsvr:\n" << before << "after regsvr -u:\n" << after;
    ExpectOneLineError(Orcactl("ext get Brightness"), "orca2270.ax is not registered");
}

// The grabber's RGB32 samples, written as bitmaps, hold the pixels of the driver's RGB24 frames
// of the same scene: each grabbed picture is one the driver delivers to a plain stream. The
// still scene is lit so brightly that auto exposure goes to its lower bound within a few frames
// and stays there, so that a stream passes through the same few pictures each time (under
// nominal light the loops settle on one of several exposures, which differ from run to run).
TEST_F(OrcactlDirectShowTest, GrabWritesTheDriversFramesAsBitmaps) {
    StartHost("--fast --scene-light 1500 --scene '" +
              WriteStillScene(root_.Path().parent_path()).string() + "'");
    std::set<Bytes> streamed;
    const auto stream = [&](const std::string& name) {
        const std::filesystem::path out = root_.Path() / name;
        const Outcome run = Orcactl("stream --frames 60 --out '" + out.string() + "'");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            streamed.insert(BitmapPixels(entry.path()));
        }
    };
    stream("before");
    const std::filesystem::path out = root_.Path() / "grabbed";
    const Outcome run = Orcactl("grab --frames 10 --out '" + out.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("wrote 10 pictures (640x480, 24-bit)"), std::string::npos) << run.out;
    stream("after");

    for (unsigned number = 1; number <= 10; ++number) {
        char name[32];
        std::snprintf(name, sizeof(name), "grab-%04u.bmp", number);
        SCOPED_TRACE(name);
        const Bytes pixels = BitmapPixels(out / name);
        ASSERT_FALSE(pixels.empty());
        EXPECT_EQ(streamed.count(pixels), 1u) << "not a picture the driver delivered";
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out),
                            std::filesystem::directory_iterator()),
              10);
}

TEST_F(OrcactlDirectShowTest, GrabOfTheStillPinPressesTheButtonForEachPicture) {
    StartHost();
    const std::filesystem::path out = root_.Path() / "stills";
    const Outcome run = Orcactl("grab --pin still --frames 2 --out '" + out.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("at each press of the camera's button"), std::string::npos) << run.out;
    EXPECT_FALSE(BitmapPixels(out / "grab-0002.bmp").empty());
}

TEST_F(OrcactlDirectShowTest, GrabRefusesBadOperandsAndUnusableFolders) {
    for (const char* operands : {"--pin side", "--frames 0", "--frames", "--colour"}) {
        SCOPED_TRACE(operands);
        const Outcome run = Orcactl(std::string("--no-host grab ") + operands);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    MakeRoot();
    std::ofstream(root_.Path() / "file") << "x";
    ExpectOneLineError(Orcactl("--no-host grab --out '" + (root_.Path() / "file").string() + "'"),
                       "for the pictures");
}

}  // namespace
