// The camera's entries on its stream objects and its part of opening the video stream.
#pragma once

#include "driver/camera/camera_context.h"
#include "platform/streamclass/strmini.h"

// Called by the framework before its own handling; `handled` TRUE means the request was completed.
void CameraStreamData(HW_STREAM_REQUEST_BLOCK* srb, CameraContext* context, BOOLEAN* handled);
void CameraStreamControl(HW_STREAM_REQUEST_BLOCK* srb, CameraContext* context, BOOLEAN* handled);

// Puts both entries on a stream object being opened; the framework's open takes them over.
void InstallCameraStreamEntries(HW_STREAM_OBJECT* object);

// Opens stream 0: the camera's preparations, the framework's open, then the camera's set-up for
// the opened format. Returns the status the request ends with; does not complete it.
NTSTATUS OpenVideoStream(HW_STREAM_REQUEST_BLOCK* srb, CameraContext* context);
