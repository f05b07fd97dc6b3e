/*
 * Adds each of the platform's DirectShow filter and builder classes to COM's built-in class table.
 * Each class ID is paired with its creation function, so creating an object by one of these IDs
 * reaches the matching factory.
 */
#include "platform/dshow/register_classes.h"

#include "platform/com/builtin_classes.h"
#include "platform/dshow/capture_graph_builder.h"
#include "platform/dshow/colour_converter.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/null_renderer.h"
#include "platform/dshow/sample_grabber.h"
#include "platform/dshow/smart_tee.h"
#include "platform/dshow/video_renderer.h"

namespace dshow {

void RegisterClasses() {
    com::RegisterBuiltInClass(CLSID_FilterGraph, CreateFilterGraph);
    com::RegisterBuiltInClass(CLSID_CaptureGraphBuilder2, CreateCaptureGraphBuilder);
    com::RegisterBuiltInClass(CLSID_SampleGrabber, CreateSampleGrabber);
    com::RegisterBuiltInClass(CLSID_NullRenderer, CreateNullRenderer);
    com::RegisterBuiltInClass(CLSID_VideoRenderer, CreateVideoRenderer);
    com::RegisterBuiltInClass(CLSID_SmartTee, CreateSmartTee);
    com::RegisterBuiltInClass(CLSID_Colour, CreateColourConverter);
}

}  // namespace dshow
