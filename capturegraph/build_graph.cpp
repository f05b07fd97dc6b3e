// Building the graph: the graph objects, the camera's filter, the sample grabber with the RGB32
// type, the rendered stream through the grabber to the default renderer, the video window, and
// the run.
#include <cstdlib>
#include <cstring>

#include "capturegraph/capture_graph.h"
#include "capturegraph/graph_strings.h"
#include "platform/com/activation.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/guids.h"

// The single instance behind the header's extern declaration; every function here reads and writes
// its fields.
CaptureGraph captureGraph;

namespace {

constexpr LONG WS_CHILD = 0x40000000;
constexpr LONG WS_CLIPCHILDREN = 0x02000000;

// Nulls the pointer after releasing it, so a second call on the same field does nothing.
template <typename T>
void Release(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

// The data source triggers the still pin, so that it sends a picture whenever one is asked for;
// nothing is reported when the filter cannot.
void TriggerStillPin() {
    // Returns quietly when the filter has no video control. A missing still pin only skips
    // SetMode, and SetMode's own result is not checked.
    IAMVideoControl* control = nullptr;
    if (FAILED(captureGraph.captureFilter->QueryInterface(IID_IAMVideoControl,
                                                          reinterpret_cast<void**>(&control)))) {
        return;
    }
    IPin* pin = nullptr;
    if (SUCCEEDED(captureGraph.captureBuilder->FindPin(captureGraph.captureFilter, PINDIR_OUTPUT,
                                                       &PIN_CATEGORY_STILL, nullptr, FALSE, 0,
                                                       &pin)) &&
        pin != nullptr) {
        control->SetMode(pin, VideoControlFlag_Trigger);
        pin->Release();
    }
    control->Release();
}

// Step 6 to 8: the grabber, configured for any RGB32 video. A failure ends the build.
HRESULT AddSampleGrabber() {
    // In the data source, a grabber that cannot be created lets the build go on. A failed
    // AddFilter, or a failed media type, still returns S_OK.
    HRESULT result =
        CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                         reinterpret_cast<void**>(&captureGraph.grabberFilter));
    if (FAILED(result)) {
        if (kTwainSource) {
            return S_OK;  // the source goes on without a grabber
        }
        ShowGraphMessage(IDS_INSTALL_DIRECTX);
        return result;
    }
    captureGraph.graphBuilder->AddFilter(captureGraph.grabberFilter, u"SampleGrabber");
    if (SUCCEEDED(captureGraph.grabberFilter->QueryInterface(
            IID_ISampleGrabber, reinterpret_cast<void**>(&captureGraph.sampleGrabber)))) {
        // Continuous mode with buffering keeps passing samples downstream while holding a copy of
        // the latest one for ReadCurrentFrame.
        captureGraph.sampleGrabber->SetOneShot(FALSE);
        captureGraph.sampleGrabber->SetBufferSamples(TRUE);
        AM_MEDIA_TYPE type{};
        type.majortype = MEDIATYPE_Video;
        type.subtype = MEDIASUBTYPE_RGB32;
        result = captureGraph.sampleGrabber->SetMediaType(&type);
        FreeMediaType(type);
        if (FAILED(result) && !kTwainSource) {
            ShowErrorMessage("Error : Cannot set media type of sample grabber filter.");
        }
    }
    return S_OK;
}

// Shows the message and hands the same HRESULT back, so callers can return Fail(...) directly.
HRESULT Fail(UINT message, HRESULT result) {
    ShowGraphMessage(message);
    return result;
}

}  // namespace

// Stops at the first failure and leaves the objects already obtained in captureGraph. In the
// snapshot application, graph events go to hostWindow as WM_GRAPHNOTIFY, so hostWindow must be set
// before this is called.
HRESULT CreateGraphObjects() {
    HRESULT result =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                         reinterpret_cast<void**>(&captureGraph.graphBuilder));
    if (FAILED(result)) {
        return result;
    }
    result = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC,
                              IID_ICaptureGraphBuilder2,
                              reinterpret_cast<void**>(&captureGraph.captureBuilder));
    if (FAILED(result)) {
        return result;
    }
    result = captureGraph.graphBuilder->QueryInterface(
        IID_IMediaControl, reinterpret_cast<void**>(&captureGraph.mediaControl));
    if (FAILED(result)) {
        return result;
    }
    result = captureGraph.graphBuilder->QueryInterface(
        IID_IVideoWindow, reinterpret_cast<void**>(&captureGraph.videoWindow));
    if (FAILED(result)) {
        return result;
    }
    result = captureGraph.graphBuilder->QueryInterface(
        IID_IMediaEventEx, reinterpret_cast<void**>(&captureGraph.mediaEvent));
    if (FAILED(result)) {
        return result;
    }
    if (!kTwainSource) {
        result = captureGraph.mediaEvent->SetNotifyWindow(
            reinterpret_cast<OAHWND>(captureGraph.hostWindow), WM_GRAPHNOTIFY, 0);
    }
    return result;
}

// After the capture filter is found, every failing step releases it before returning.
HRESULT BuildCaptureGraph() {
    HRESULT result = CreateGraphObjects();
    if (FAILED(result)) {
        return Fail(IDS_NO_VIDEO_INTERFACES, result);
    }
    // Attaches the capture builder to this graph so that RenderStream adds its filters there.
    result = captureGraph.captureBuilder->SetFiltergraph(captureGraph.graphBuilder);
    if (FAILED(result)) {
        return Fail(IDS_CANNOT_SET_GRAPH, result);
    }
    result = FindCaptureDevice(&captureGraph.captureFilter);
    if (FAILED(result)) {
        return result;  // its message was shown
    }
    result = captureGraph.graphBuilder->AddFilter(captureGraph.captureFilter, u"Video Capture");
    if (FAILED(result)) {
        Release(captureGraph.captureFilter);
        return Fail(IDS_CANNOT_ADD_FILTER, result);
    }
    if (kTwainSource) {
        TriggerStillPin();
    }
    result = AddSampleGrabber();
    if (FAILED(result)) {
        Release(captureGraph.captureFilter);
        return result;
    }
    // The data source renders the preview pin, and the snapshot application renders the still pin.
    // With the grabber in between and no sink given, the builder connects the default renderer.
    const GUID& category = kTwainSource ? PIN_CATEGORY_PREVIEW : PIN_CATEGORY_STILL;
    result = captureGraph.captureBuilder->RenderStream(&category, &MEDIATYPE_Video,
                                                       captureGraph.captureFilter,
                                                       captureGraph.grabberFilter, nullptr);
    if (FAILED(result)) {
        Release(captureGraph.captureFilter);
        return Fail(IDS_CANNOT_RENDER, result);
    }
    // The window is sized from the camera's still format, so the filter is let go after it; the
    // graph holds a reference of its own.
    result = SetupVideoWindow();
    Release(captureGraph.captureFilter);
    if (FAILED(result)) {
        return Fail(IDS_CANNOT_INIT_WINDOW, result);
    }
    // A failed running-object-table registration does not stop the build: its message is shown and
    // the cookie is reset to 0.
    if (!kTwainSource &&
        FAILED(AddGraphToRot(captureGraph.graphBuilder, &captureGraph.rotCookie))) {
        ShowGraphMessage(IDS_CANNOT_REGISTER_ROT);
        captureGraph.rotCookie = 0;
    }
    result = captureGraph.mediaControl->Run();
    if (FAILED(result)) {
        return Fail(IDS_CANNOT_RUN, result);
    }
    // Marked running only once Run has succeeded.
    captureGraph.PreviewState = Running;
    return 0;
}

// Parents the video window to the host, then sizes it from the still pin's format. A missing
// config or format only skips the sizing; only the owner, style and visibility calls can fail the
// setup.
HRESULT SetupVideoWindow() {
    HRESULT result =
        captureGraph.videoWindow->put_Owner(reinterpret_cast<OAHWND>(captureGraph.hostWindow));
    if (FAILED(result)) {
        return result;
    }
    result = captureGraph.videoWindow->put_WindowStyle(WS_CHILD | WS_CLIPCHILDREN);
    if (FAILED(result)) {
        return result;
    }
    IAMStreamConfig* config = nullptr;
    if (SUCCEEDED(captureGraph.captureBuilder->FindInterface(
            &PIN_CATEGORY_STILL, &MEDIATYPE_Video, captureGraph.captureFilter, IID_IAMStreamConfig,
            reinterpret_cast<void**>(&config))) &&
        config != nullptr) {
        AM_MEDIA_TYPE* format = nullptr;
        if (SUCCEEDED(config->GetFormat(&format)) && format != nullptr) {
            // The header is copied only when the format block is a VideoInfo one and large enough
            // to hold it.
            if (format->formattype == FORMAT_VideoInfo &&
                format->cbFormat >= sizeof(VIDEOINFOHEADER) && format->pbFormat != nullptr) {
                VIDEOINFOHEADER info;
                std::memcpy(&info, format->pbFormat, sizeof(info));
                if (kTwainSource) {
                    captureGraph.videoWindow->SetWindowPosition(3, 3, 320, 240);
                } else if (captureGraph.resizeMainWindow != nullptr) {
                    // biHeight is negative for a top-down picture, so -480 gives a height of 480.
                    captureGraph.resizeMainWindow(info.bmiHeader.biWidth,
                                                  std::abs(info.bmiHeader.biHeight));
                }
            }
            DeleteMediaType(format);
        }
        config->Release();
    }
    return captureGraph.videoWindow->put_Visible(OATRUE);
}
