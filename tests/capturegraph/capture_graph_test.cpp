// The capture graph on the simulated camera, in the variant this test program is built with
// (the snapshot application's or the TWAIN data source's).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "capturegraph/capture_graph.h"
#include "capturegraph/graph_strings.h"
#include "platform/com/builtin_classes.h"
#include "platform/common/run_folder.h"
#include "platform/dshow/event_codes.h"
#include "platform/dshow/guids.h"
#include "platform/dshow/ksproxy/register_classes.h"
#include "platform/win32/message_box.h"
#include "platform/win32/system_info.h"
#include "tests/capturegraph/faulty_graph.h"
#include "tests/platform/ksproxy/proxy_fixture.h"

namespace ksproxy::testing {
namespace {

// Each test starts with no shown messages and a fresh CaptureGraph; TearDown closes the graph and
// restores class registrations and the system version, so a test's replacements do not reach the
// next test.
class CaptureGraphTest : public ProxyTest {
  protected:
    void SetUp() override {
        ProxyTest::SetUp();
        win32::ClearShownMessages();
        captureGraph = CaptureGraph{};
    }
    void TearDown() override {
        CloseCaptureGraph();
        ksproxy::RegisterClasses();  // what a test replaced goes back
        win32::ResetSystemVersion();
        ProxyTest::TearDown();
    }

    // The texts shown, in order.
    static std::vector<std::string> Shown() {
        std::vector<std::string> texts;
        for (const win32::ShownMessage& message : win32::ShownMessages()) {
            texts.push_back(message.text);
        }
        return texts;
    }
    // Loads the program's string resource and converts it to UTF-8 to compare with the shown
    // texts.
    static std::string Text(UINT id) { return kernel::ToUtf8(LoadGraphString(id)); }
    // The one message shown, with the program's caption and icon.
    static void ExpectOneMessage(UINT id) {
        // Caption and icon depend on the build: the TWAIN variant uses IDS_TWAIN_CAPTION with the
        // information icon, the other IDS_PIXGRAB_MESSAGE with the error icon.
        const std::vector<win32::ShownMessage> shown = win32::ShownMessages();
        ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(Shown());
        EXPECT_EQ(shown[0].text, Text(id));
        EXPECT_EQ(shown[0].owner, nullptr);
        EXPECT_EQ(shown[0].caption, Text(kTwainSource ? IDS_TWAIN_CAPTION : IDS_PIXGRAB_MESSAGE));
        EXPECT_EQ(shown[0].type, kTwainSource ? MB_ICONINFORMATION : MB_ICONERROR);
    }
};

TEST_F(CaptureGraphTest, BuildsRunsAndGivesTheLatestFrameAsRgb32) {
    StartCamera();
    LONG resizedWidth = 0;
    LONG resizedHeight = 0;
    // The lambda captures nothing and reaches the two locals through these static pointers.
    static LONG* width = &resizedWidth;
    static LONG* height = &resizedHeight;
    captureGraph.resizeMainWindow = [](LONG w, LONG h) {
        *width = w;
        *height = h;
    };
    ASSERT_EQ(BuildCaptureGraph(), 0) << ::testing::PrintToString(Shown());
    EXPECT_TRUE(win32::ShownMessages().empty());
    EXPECT_EQ(captureGraph.PreviewState, Running);
    EXPECT_EQ(captureGraph.captureFilter, nullptr);  // the graph holds it now
    // The TWAIN variant places its video window at (3, 3), 320 by 240, and registers nothing in
    // the running object table; the other resizes the main window and registers.
    if (kTwainSource) {
        LONG left = 0, top = 0, w = 0, h = 0;
        ASSERT_EQ(captureGraph.videoWindow->GetWindowPosition(&left, &top, &w, &h), S_OK);
        EXPECT_EQ(left, 3);
        EXPECT_EQ(top, 3);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        EXPECT_EQ(captureGraph.rotCookie, 0u);
    } else {
        // The main window is sized to the still pin's format.
        EXPECT_EQ(resizedWidth, 640);
        EXPECT_EQ(resizedHeight, 480);
        EXPECT_NE(captureGraph.rotCookie, 0u);
    }
    LONG visible = 0;
    ASSERT_EQ(captureGraph.videoWindow->get_Visible(&visible), S_OK);
    EXPECT_EQ(visible, OATRUE);

    std::vector<BYTE> frame;
    HRESULT read = E_FAIL;
    // Generously: the camera's first frames go while its sensor settles, and a loaded machine
    // makes them slow.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Retries until a read succeeds with bytes, or 60 seconds pass.
    while ((FAILED(read) || frame.empty()) && std::chrono::steady_clock::now() < limit) {
        if (!kTwainSource) {
            // The still pin delivers when the camera's button is pressed (a press while the
            // sensor settles makes no still: pressed again until one comes).
            sim::VideoStream& stream = host_->Camera().Stream();
            // Holds the button for three frames, starting from the number of frames prepared so
            // far.
            stream.HoldButtonDuring(stream.FramesPrepared(), 3);
        }
        read = ReadCurrentFrame(&frame);
    }
    ASSERT_EQ(read, S_OK);
    // 640 x 480 pixels at four bytes each: 1,228,800 bytes.
    ASSERT_EQ(frame.size(), 640u * 480u * 4u);
    // A picture: not one colour, and the fourth byte of each pixel carries nothing.
    EXPECT_NE(std::count(frame.begin(), frame.end(), frame[0]), static_cast<long>(frame.size()));

    // Closing releases the graph builder and grabber and marks the preview Stopped; the second
    // close must find nothing left.
    CloseCaptureGraph();
    EXPECT_EQ(captureGraph.graphBuilder, nullptr);
    EXPECT_EQ(captureGraph.sampleGrabber, nullptr);
    EXPECT_EQ(captureGraph.PreviewState, Stopped);
    CloseCaptureGraph();  // a second close does nothing
}

TEST_F(CaptureGraphTest, ACameraPulledOutWhileTheGraphRunsStopsItWithDeviceLost) {
    StartCamera();
    ASSERT_EQ(BuildCaptureGraph(), 0) << ::testing::PrintToString(Shown());
    // The camera goes away while the graph runs.
    ASSERT_EQ(host_->Unplug(), STATUS_SUCCESS);
    // The event comes once, with the camera's filter, and the graph stops on its own.
    LONG code = 0;
    LONG_PTR param1 = 0;
    // Starts at -1 so the later check shows GetEvent really wrote 0.
    LONG_PTR param2 = -1;
    HRESULT got = E_ABORT;
    // Other events are freed and skipped; each wait lasts up to 20 seconds, and a timeout ends the
    // loop with a failure the assert below reports.
    while (SUCCEEDED(got = captureGraph.mediaEvent->GetEvent(&code, &param1, &param2, 20000)) &&
           code != EC_DEVICE_LOST) {
        captureGraph.mediaEvent->FreeEventParams(code, param1, param2);
    }
    ASSERT_EQ(got, S_OK);
    // param1 carries the camera's filter, so it is nonzero.
    EXPECT_NE(param1, 0);
    EXPECT_EQ(param2, 0);
    captureGraph.mediaEvent->FreeEventParams(code, param1, param2);
    OAFilterState state = State_Running;
    // Polls at most 200 times, each GetState waiting up to 100 ms plus a 10 ms sleep.
    for (int i = 0; i < 200 && state != State_Stopped; ++i) {
        ASSERT_TRUE(SUCCEEDED(captureGraph.mediaControl->GetState(100, &state)));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(HandleGraphEvents(), S_OK);
    // Nothing more is lost after the first report.
    EXPECT_EQ(captureGraph.mediaEvent->GetEvent(&code, &param1, &param2, 100), E_ABORT);
    CloseCaptureGraph();
    CloseCaptureGraph();
}

TEST_F(CaptureGraphTest, DevicePathsMatchAfterUpperCasing) {
    struct Case {
        std::u16string path;
        bool snapshot;
        bool twain;
    };
    // Each case gives a path, its expected match in the snapshot build and its expected match in
    // the TWAIN build; the empty path matches neither.
    const Case cases[] = {
        {u"\\\\?\\usb#vid_3c5e&pid_0752#5&1a2b#{65e8773d-8f56-11d0-a3b9-00a0c9223196}", true, true},
        {u"\\??\\USB#VID_3C5E&PID_0742#1", false, true},
        {u"\\??\\USB#VID_3C5E&PID_0999#1", false, false},
        {u"\\??\\USB#VID_046D&PID_0752#1", false, false},
        {u"", false, false},
    };
    for (const Case& c : cases) {
        std::u16string path = c.path;
        EXPECT_EQ(MatchDevicePath(path.data()), kTwainSource ? c.twain : c.snapshot)
            << kernel::ToUtf8(c.path);
        // The expected path: ASCII a–z shifted by 32 and every other character kept, e.g. u'v'
        // (0x76) becomes u'V' (0x56).
        std::u16string upper = c.path;
        for (char16_t& ch : upper) {
            ch = ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - 32) : ch;
        }
        // MatchDevicePath must leave its argument upper-cased whether it matched or not.
        EXPECT_EQ(path, upper);  // upper-cased in place
    }
}

TEST_F(CaptureGraphTest, WithoutAnyVideoInputDeviceTheBuildEndsWithTheNoHardwareBox) {
    // No camera started.
    EXPECT_EQ(BuildCaptureGraph(), E_FAIL);
    const std::vector<win32::ShownMessage> shown = win32::ShownMessages();
    ASSERT_EQ(shown.size(), 1u);
    if (kTwainSource) {
        EXPECT_EQ(shown[0].text, Text(IDS_NO_CAPTURE_HARDWARE));
        EXPECT_EQ(shown[0].caption, Text(IDS_TWAIN_CAPTION));
    } else {
        EXPECT_EQ(shown[0].text, Text(IDS_NO_DEVICE_DETECTED));
        EXPECT_EQ(shown[0].caption, Text(IDS_NO_CAPTURE_HARDWARE));
    }
    EXPECT_EQ(shown[0].type, MB_ICONINFORMATION);
    CloseCaptureGraph();
    CloseCaptureGraph();
}

// The video input devices the tests make up: paths, and whether each opens.
class MadeUpDevices final : public DeviceAccess {
  public:
    // Lists the given paths as capture interfaces; Open records each requested path, then either
    // fails with STATUS_ACCESS_DENIED or opens realPath among the in-process devices, so a listed
    // path can reach the running camera.
    MadeUpDevices(std::vector<std::string> paths, bool opens)
        : paths_(std::move(paths)), opens_(opens) {}
    NTSTATUS List(const GUID&, std::vector<pnp::OpenableInterface>* interfaces) override {
        interfaces->clear();
        for (const std::string& path : paths_) {
            interfaces->push_back({path, KSCATEGORY_CAPTURE, "made up"});
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS Open(const std::string& path,
                  std::unique_ptr<streamclass::KsFilter>* filter) override {
        opened.push_back(path);
        if (!opens_) {
            return STATUS_ACCESS_DENIED;
        }
        // realPath stays empty unless a test sets it.
        return InProcessDevices()->Open(realPath, filter);
    }
    std::string realPath;
    std::vector<std::string> opened;

  private:
    std::vector<std::string> paths_;
    bool opens_;
};

TEST_F(CaptureGraphTest, DevicesOfOtherProductsEndWithCannotFindDevice) {
    SetDeviceAccess(std::make_shared<MadeUpDevices>(
        std::vector<std::string>{"\\??\\USB#VID_046D&PID_0825#1", "\\??\\USB#VID_3C5E&PID_0001#1"},
        true));
    // Both paths are listed but neither matches what the build looks for, so it ends with the
    // cannot-find message.
    EXPECT_EQ(BuildCaptureGraph(), E_FAIL);
    ExpectOneMessage(IDS_CANNOT_FIND_DEVICE);
}

TEST_F(CaptureGraphTest, OnTheWindows9xFamilyTheFirstDeviceIsTakenWhateverItIs) {
    StartCamera();
    auto devices = std::make_shared<MadeUpDevices>(
        std::vector<std::string>{"\\??\\USB#VID_046D&PID_0825#1"}, true);
    devices->realPath = CapturePath();
    SetDeviceAccess(devices);
    // Version 4.10 on the Windows platform id puts the build on the 9x path: the only listed
    // device is opened although its path names another product, and realPath leads it to the real
    // camera.
    win32::SetSystemVersion({4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS});
    EXPECT_EQ(BuildCaptureGraph(), 0) << ::testing::PrintToString(Shown());
    ASSERT_EQ(devices->opened.size(), 1u);
    EXPECT_EQ(devices->opened[0], "\\??\\USB#VID_046D&PID_0825#1");
}

TEST_F(CaptureGraphTest, ADeviceThatCannotBeBoundEndsWithTheBindMessage) {
    SetDeviceAccess(std::make_shared<MadeUpDevices>(
        std::vector<std::string>{"\\??\\USB#VID_3C5E&PID_0752#1"}, false));
    // The denied Open comes back as this HRESULT, and the build stops with the bind message.
    EXPECT_EQ(BuildCaptureGraph(), static_cast<HRESULT>(0x80070005));  // access denied
    ExpectOneMessage(IDS_CANNOT_BIND);
}

TEST_F(CaptureGraphTest, AnUnreachableDeviceListEndsWithTheClassEnumeratorMessage) {
    SetDeviceAccess(HostDevices());  // no device host runs for this root
    // Only failure is required; the exact code is not checked.
    EXPECT_TRUE(FAILED(BuildCaptureGraph()));
    ExpectOneMessage(IDS_NO_CLASS_ENUMERATOR);
}

// Registered as a class's creator, this makes every creation of that class fail with
// REGDB_E_CLASSNOTREG and a null object.
HRESULT Refuse(IUnknown*, REFIID, void** object) {
    *object = nullptr;
    return REGDB_E_CLASSNOTREG;
}

TEST_F(CaptureGraphTest, ClassesThatCannotBeCreatedEndTheBuildWithTheirMessages) {
    struct Case {
        const char* name;
        CLSID clsid;
        UINT message;  // 0: none, the build goes on
    };
    // Only the sample grabber case differs by variant: the TWAIN build must go on without it.
    const Case cases[] = {
        {"filter graph", CLSID_FilterGraph, IDS_NO_VIDEO_INTERFACES},
        {"capture graph builder", CLSID_CaptureGraphBuilder2, IDS_NO_VIDEO_INTERFACES},
        {"device enumerator", CLSID_SystemDeviceEnum, IDS_NO_SYSTEM_ENUMERATOR},
        {"sample grabber", CLSID_SampleGrabber, kTwainSource ? 0u : IDS_INSTALL_DIRECTX},
    };
    StartCamera();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        win32::ClearShownMessages();
        // Replaces the class for this case only; RegisterClasses at the end of the case restores
        // it, so each case fails exactly one class.
        com::RegisterBuiltInClass(c.clsid, Refuse);
        const HRESULT result = BuildCaptureGraph();
        if (c.message == 0) {
            // The data source goes on without a grabber; a frame read then has nothing to ask.
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(win32::ShownMessages().empty());
            std::vector<BYTE> frame;
            // Without a grabber, reading a frame must fail rather than return bytes.
            EXPECT_TRUE(FAILED(ReadCurrentFrame(&frame)));
        } else {
            EXPECT_EQ(result, REGDB_E_CLASSNOTREG);
            ExpectOneMessage(c.message);
        }
        // Closed twice: a second close after a partial build must do nothing.
        CloseCaptureGraph();
        CloseCaptureGraph();
        ksproxy::RegisterClasses();
    }
}

TEST_F(CaptureGraphTest, EachFailingStepShowsItsMessageAndTheGraphStillCloses) {
    using capturegraph_testing::FailingStep;
    struct Case {
        const char* name;
        FailingStep step;
        UINT message;
    };
    const Case cases[] = {
        {"SetFiltergraph", FailingStep::SetFiltergraph, IDS_CANNOT_SET_GRAPH},
        {"AddFilter", FailingStep::AddCaptureFilter, IDS_CANNOT_ADD_FILTER},
        {"RenderStream", FailingStep::RenderStream, IDS_CANNOT_RENDER},
        {"video window", FailingStep::PutOwner, IDS_CANNOT_INIT_WINDOW},
        {"Run", FailingStep::Run, IDS_CANNOT_RUN},
    };
    StartCamera();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        win32::ClearShownMessages();
        // Makes the next call of the given step fail.
        capturegraph_testing::FailNext(c.step);
        captureGraph.hostWindow = reinterpret_cast<HWND>(0x1000);  // a window to own the video
        EXPECT_EQ(BuildCaptureGraph(), E_FAIL);
        ExpectOneMessage(c.message);
        // Each failing step leaves the capture filter released and the preview not running.
        EXPECT_EQ(captureGraph.captureFilter, nullptr);  // let go by the failing step
        EXPECT_NE(captureGraph.PreviewState, Running);
        CloseCaptureGraph();
        CloseCaptureGraph();
        ksproxy::RegisterClasses();
    }
}

TEST_F(CaptureGraphTest, AFailedRunningObjectTableRegistrationIsShownAndThePreviewStarts) {
    StartCamera();
    // A file where the table's folder belongs: nothing can be registered.
    const std::filesystem::path folder = platform::RunFolder() / "rot";
    // Any old folder is removed, and a plain file takes its place, so the table cannot create its
    // folder.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder.parent_path());
    { std::ofstream blocker(folder); }
    const HRESULT result = BuildCaptureGraph();
    // The blocker goes before any check, so a failed expectation does not leave it behind.
    std::filesystem::remove(folder);
    // A failed registration is not fatal: the build succeeds, the preview runs, and rotCookie
    // stays 0.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(captureGraph.PreviewState, Running);
    EXPECT_EQ(captureGraph.rotCookie, 0u);
    if (kTwainSource) {
        EXPECT_TRUE(win32::ShownMessages().empty());  // the data source registers nothing
    } else {
        ExpectOneMessage(IDS_CANNOT_REGISTER_ROT);
    }
}

TEST_F(CaptureGraphTest, MinimisingStopsThePreviewAndRestoringRunsItOnce) {
    StartCamera();
    ASSERT_EQ(BuildCaptureGraph(), 0);
    // Stopping the preview must stop the graph itself, checked with a GetState that waits up to
    // 1000 ms.
    ASSERT_EQ(ChangePreviewState(false), S_OK);
    EXPECT_EQ(captureGraph.PreviewState, Stopped);
    OAFilterState state = State_Running;
    ASSERT_TRUE(SUCCEEDED(captureGraph.mediaControl->GetState(1000, &state)));
    EXPECT_EQ(state, State_Stopped);
    ASSERT_EQ(ChangePreviewState(true), S_OK);
    EXPECT_EQ(captureGraph.PreviewState, Running);
    ASSERT_TRUE(SUCCEEDED(captureGraph.mediaControl->GetState(1000, &state)));
    EXPECT_EQ(state, State_Running);
    // Running already: no call reaches the graph (a failing Run would show through).
    capturegraph_testing::FailNext(capturegraph_testing::FailingStep::Run);
    // The armed Run failure would show in this result if the graph were asked to run again.
    EXPECT_EQ(ChangePreviewState(true), S_OK);
    ksproxy::RegisterClasses();
    // Events gathered through the stop and run cycle must be handled without failure.
    EXPECT_EQ(HandleGraphEvents(), S_OK);
}

}  // namespace
}  // namespace ksproxy::testing
