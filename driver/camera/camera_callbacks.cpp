#include "driver/camera/camera_callbacks.h"

// Packet inspection, frame processing and capture start and stop arrive with the streaming path;
// the framework calls them only for an open stream.
const CameraCallbacks CameraCallbackTable = {
    nullptr,            // reserved
    Initialize,         //
    Uninitialize,       //
    nullptr,            // ProcessPacket
    nullptr,            // NewFrame
    nullptr,            // ProcessRawFrame
    nullptr,            // StartCapture
    nullptr,            // StopCapture
    Configure,          //
    SaveState,          //
    RestoreState,       //
    AllocateBandwidth,  //
    FreeBandwidth,      //
};
