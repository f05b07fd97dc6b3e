// The capture graph shared by the snapshot application and the TWAIN data source: it finds the
// camera among the video input devices by its device path, builds a graph in which the camera's
// capture filter feeds a sample grabber that feeds the default video renderer, parents the
// renderer's window to a host window, runs it, and lets the caller copy the latest frame out of
// the grabber. The component is compiled once for each program; CAPTUREGRAPH_TWAIN_SOURCE
// (0 or 1) selects the data source's variant.
#pragma once

#include <vector>

#include "platform/dshow/grabber_interfaces.h"
#include "platform/dshow/graph_interfaces.h"
#include "platform/win32/windef.h"

#ifndef CAPTUREGRAPH_TWAIN_SOURCE
#error "CAPTUREGRAPH_TWAIN_SOURCE must say which program the capture graph is built for"
#endif

// Which program this copy of the component is built for.
constexpr bool kTwainSource = CAPTUREGRAPH_TWAIN_SOURCE != 0;

constexpr UINT WM_APP = 0x8000;
constexpr UINT WM_GRAPHNOTIFY = WM_APP + 1;

constexpr LONG Stopped = 0;
constexpr LONG Running = 2;

// The process's one graph.
struct CaptureGraph {
    IGraphBuilder* graphBuilder = nullptr;
    ICaptureGraphBuilder2* captureBuilder = nullptr;
    IMediaControl* mediaControl = nullptr;
    IVideoWindow* videoWindow = nullptr;
    IMediaEventEx* mediaEvent = nullptr;
    IBaseFilter* captureFilter = nullptr;  // only while the graph is being built
    IBaseFilter* grabberFilter = nullptr;
    ISampleGrabber* sampleGrabber = nullptr;
    DWORD rotCookie = 0;  // snapshot application: the running-object-table registration
    LONG PreviewState = Stopped;
    HWND hostWindow = nullptr;
    // Snapshot application: sizes the host window so that its client area is width x height.
    // The program sets it to its `ResizeMainWindow`; nothing is resized while it is unset.
    void (*resizeMainWindow)(LONG width, LONG height) = nullptr;
};

extern CaptureGraph captureGraph;

// Upper-case wide strings; the slots past the listed ids are null.
extern const WCHAR* const VendorIdTable[20];
extern const WCHAR* const ProductIdTable[20];

HRESULT CreateGraphObjects();
HRESULT FindCaptureDevice(IBaseFilter** filter);
// Upper-cases `path` in place; true when it holds a listed vendor id and a listed product id.
bool MatchDevicePath(WCHAR* path);
// 0 on success; else the failing HRESULT, after its message was shown.
HRESULT BuildCaptureGraph();
HRESULT SetupVideoWindow();
HRESULT AddGraphToRot(IUnknown* graph, DWORD* cookie);
void RemoveGraphFromRot(DWORD cookie);
HRESULT ChangePreviewState(bool run);
HRESULT HandleGraphEvents();
void CloseCaptureGraph();

// The frame-read protocol: waits 100 ms, asks the grabber for the byte count (once more after
// another 100 ms while it is 0), then copies the frame into `frame`. The grabber's failure, or
// E_OUTOFMEMORY, is returned for the caller to report.
HRESULT ReadCurrentFrame(std::vector<BYTE>* frame);
