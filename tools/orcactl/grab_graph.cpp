/*
 * Builds and starts a DirectShow graph that carries the camera's capture or still pin through a
 * sample grabber into a null renderer. It binds the first video input, creates the graph, builder,
 * grabber and renderer in-process, and adds the three filters. It then sets the grabber to buffer
 * RGB32 video and call the counter, renders the chosen pin category, and reads width and height
 * from the connected format before running the graph. At each failure it writes one line to
 * `error` and returns the HRESULT; the members set so far stay in `g` for the caller to stop and
 * release.
 */
#include "tools/orcactl/grab_graph.h"

#include <cstring>

#include "platform/com/activation.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/media_type.h"
#include "tools/orcactl/output.h"
#include "tools/orcactl/video_inputs.h"

namespace orcactl {
namespace {

// Writes "WHAT: HRESULT text" to `error` and passes the same result back, so callers can return it
// directly.
HRESULT Failed(const std::string& what, HRESULT result, std::string* error) {
    *error = what + ": " + HresultText(result);
    return result;
}

HRESULT Create(REFCLSID clsid, REFIID iid, void** object, const char* name, std::string* error) {
    const HRESULT result = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
    return FAILED(result) ? Failed(std::string("cannot create the ") + name, result, error)
                          : result;
}

}  // namespace

HRESULT BuildGrabGraph(GrabGraph& g, bool still, SampleCounter* counter, std::string* error) {
    HRESULT result = BindFirstVideoInput(&g.camera, error);
    if (FAILED(result)) {
        return result;
    }
    // The creations run in order and stop at the first failure, whose code stays in `result` and
    // whose message Create has already written.
    if (FAILED(result = Create(CLSID_FilterGraph, IID_IGraphBuilder, g.graph.PutVoid(),
                               "filter graph", error)) ||
        FAILED(result = Create(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2,
                               g.builder.PutVoid(), "capture graph builder", error)) ||
        FAILED(result = Create(CLSID_SampleGrabber, IID_IBaseFilter, g.grabberFilter.PutVoid(),
                               "sample grabber", error)) ||
        FAILED(result = Create(CLSID_NullRenderer, IID_IBaseFilter, g.renderer.PutVoid(),
                               "null renderer", error))) {
        return result;
    }
    // The builder must hold the graph before RenderStream can connect filters within it.
    if (FAILED(result = g.builder->SetFiltergraph(g.graph.Get()))) {
        return Failed("the capture graph builder takes no graph", result, error);
    }
    if (FAILED(result = g.graph->AddFilter(g.camera.Get(), u"Video Capture")) ||
        FAILED(result = g.graph->AddFilter(g.grabberFilter.Get(), u"SampleGrabber")) ||
        FAILED(result = g.graph->AddFilter(g.renderer.Get(), u"Null Renderer"))) {
        return Failed("cannot add a filter to the graph", result, error);
    }
    if (FAILED(result = g.grabberFilter.As(IID_ISampleGrabber, &g.grabber))) {
        return Failed("the sample grabber has no ISampleGrabber", result, error);
    }
    // Only the major type and subtype are set; the format type and block stay zero.
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB32;
    // With one-shot off, the grabber keeps passing samples; buffering keeps a copy for
    // GetCurrentBuffer. Callback mode 0 makes the counter's SampleCB be called for each sample.
    if (FAILED(result = g.grabber->SetMediaType(&type)) ||
        FAILED(result = g.grabber->SetOneShot(FALSE)) ||
        FAILED(result = g.grabber->SetBufferSamples(TRUE)) ||
        FAILED(result = g.grabber->SetCallback(counter, 0))) {
        return Failed("cannot set up the sample grabber", result, error);
    }
    const GUID& category = still ? PIN_CATEGORY_STILL : PIN_CATEGORY_CAPTURE;
    result = g.builder->RenderStream(&category, &MEDIATYPE_Video, g.camera.Get(),
                                     g.grabberFilter.Get(), g.renderer.Get());
    if (FAILED(result)) {
        return Failed(std::string("cannot connect the camera's ") + (still ? "still" : "capture") +
                          " pin through the sample grabber",
                      result, error);
    }
    AM_MEDIA_TYPE connected{};
    result = g.grabber->GetConnectedMediaType(&connected);
    // The format must be a VIDEOINFOHEADER block of full size before it is copied.
    if (SUCCEEDED(result) && (connected.formattype != FORMAT_VideoInfo ||
                              connected.cbFormat < sizeof(VIDEOINFOHEADER) ||
                              connected.pbFormat == nullptr)) {
        result = VFW_E_INVALIDMEDIATYPE;
    }
    if (SUCCEEDED(result)) {
        VIDEOINFOHEADER info;
        std::memcpy(&info, connected.pbFormat, sizeof(info));
        g.width = info.bmiHeader.biWidth;
        g.height = info.bmiHeader.biHeight;
    }
    // The format block is freed whether or not it was usable, before the result is acted on.
    FreeMediaType(connected);
    if (FAILED(result)) {
        return Failed("the sample grabber's format is not a video-info RGB32 format", result,
                      error);
    }
    if (FAILED(result = g.graph.As(IID_IMediaControl, &g.control))) {
        return Failed("the graph has no IMediaControl", result, error);
    }
    // The graph runs last, so the counter sees samples only once every part is connected.
    if (FAILED(result = g.control->Run())) {
        return Failed("the graph does not run", result, error);
    }
    return S_OK;
}

}  // namespace orcactl
