// Carrying out one user setting on the camera.
#pragma once

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

struct CameraContext;

// Items 3 to 20 are the user settings (index = item - 3); any other item gives
// STATUS_NOT_SUPPORTED.
NTSTATUS ApplySetting(CameraContext* context, ULONG item, ULONG value);
