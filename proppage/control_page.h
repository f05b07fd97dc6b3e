// The "Camera Control Page": the property page the proxy lists for the camera's filter.
#pragma once

#include "platform/com/server/unknown_base.h"

// {F7EFF208-2E89-465F-909F-A6D8BE410E98}
inline constexpr CLSID CLSID_CameraControlPage{
    0xF7EFF208, 0x2E89, 0x465F, {0x90, 0x9F, 0xA6, 0xD8, 0xBE, 0x41, 0x0E, 0x98}};

// The template's creation function.
CUnknown* CreateCameraControlPage(IUnknown* outer, HRESULT* result);
