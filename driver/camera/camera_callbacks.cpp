/*
 * Fills the camera's callback table, combining its own entry points with the pipeline's raw-frame
 * processing.
 */
#include "driver/camera/camera_callbacks.h"

#include "driver/pipeline/process_raw_frame.h"

// Aggregate initialization fills slots by position, so entries must follow the CameraCallbacks
// field order; the first slot stays null.
const CameraCallbacks CameraCallbackTable = {
    nullptr,            // reserved
    Initialize,         //
    Uninitialize,       //
    ProcessPacket,      //
    NewFrame,           //
    ProcessRawFrame,    //
    StartCapture,       //
    StopCapture,        //
    Configure,          //
    SaveState,          //
    RestoreState,       //
    AllocateBandwidth,  //
    FreeBandwidth,      //
};
