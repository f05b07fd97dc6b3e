// Running and stopping the preview, draining the graph's events, and taking the graph down.
#include "capturegraph/capture_graph.h"

namespace {

// Nulls the pointer after releasing it, so a second CloseCaptureGraph skips what the first let go.
template <typename T>
void Release(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

}  // namespace

// Without a media control this returns S_OK and does nothing. PreviewState is set even when Run or
// StopWhenReady fails; only the returned result reports the failure.
HRESULT ChangePreviewState(bool run) {
    if (captureGraph.mediaControl == nullptr) {
        return S_OK;
    }
    HRESULT result = S_OK;
    if (run) {
        if (captureGraph.PreviewState != Running) {
            result = captureGraph.mediaControl->Run();
            captureGraph.PreviewState = Running;
        }
    } else {
        result = captureGraph.mediaControl->StopWhenReady();
        captureGraph.PreviewState = Stopped;
    }
    return result;
}

HRESULT HandleGraphEvents() {
    if (captureGraph.mediaEvent == nullptr) {
        return E_POINTER;
    }
    LONG code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    // GetEvent with a zero timeout fails once the queue is empty, which ends the loop; each
    // event's parameters must be freed, and S_OK is returned regardless of that final failure.
    HRESULT result = S_OK;
    // No event is acted upon: the queue is only emptied.
    while (SUCCEEDED(result = captureGraph.mediaEvent->GetEvent(&code, &param1, &param2, 0))) {
        captureGraph.mediaEvent->FreeEventParams(code, param1, param2);
    }
    return S_OK;
}

// The graph is stopped, its notifications to the window switched off, and the video window hidden
// and detached from its owner before any interface is released. The ROT entry exists only outside
// TWAIN builds; zeroing the cookie keeps a repeated call from revoking it twice.
void CloseCaptureGraph() {
    if (captureGraph.mediaControl != nullptr) {
        captureGraph.mediaControl->StopWhenReady();
    }
    captureGraph.PreviewState = Stopped;
    if (captureGraph.mediaEvent != nullptr) {
        captureGraph.mediaEvent->SetNotifyWindow(0, WM_GRAPHNOTIFY, 0);
    }
    if (captureGraph.videoWindow != nullptr) {
        captureGraph.videoWindow->put_Visible(OAFALSE);
        captureGraph.videoWindow->put_Owner(0);
    }
    if (!kTwainSource && captureGraph.rotCookie != 0) {
        RemoveGraphFromRot(captureGraph.rotCookie);
        captureGraph.rotCookie = 0;
    }
    Release(captureGraph.mediaControl);
    Release(captureGraph.mediaEvent);
    Release(captureGraph.videoWindow);
    Release(captureGraph.graphBuilder);
    Release(captureGraph.captureBuilder);
    Release(captureGraph.grabberFilter);
    Release(captureGraph.sampleGrabber);
    // Left by a build that ended between finding the camera and letting it go.
    Release(captureGraph.captureFilter);
}
