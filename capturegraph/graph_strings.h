// The capture graph's messages: its strings in the eleven languages, chosen by the user-interface
// language, and the message box each program shows them in.
#pragma once

#include <string>

#include "platform/win32/windef.h"

// Message ids.
constexpr UINT IDS_CANNOT_GET_BUFFER = 104;
constexpr UINT IDS_OUT_OF_MEMORY = 105;
constexpr UINT IDS_SAVE_TITLE = 106;
constexpr UINT IDS_NO_VIDEO_INTERFACES = 107;
constexpr UINT IDS_CANNOT_SET_GRAPH = 108;
constexpr UINT IDS_CANNOT_ADD_FILTER = 109;
constexpr UINT IDS_CANNOT_RENDER = 110;
constexpr UINT IDS_CANNOT_INIT_WINDOW = 111;
constexpr UINT IDS_CANNOT_REGISTER_ROT = 112;
constexpr UINT IDS_CANNOT_RUN = 113;
constexpr UINT IDS_NO_SYSTEM_ENUMERATOR = 114;
constexpr UINT IDS_NO_CLASS_ENUMERATOR = 115;
constexpr UINT IDS_NO_DEVICE_DETECTED = 116;
constexpr UINT IDS_NO_CAPTURE_HARDWARE = 117;
constexpr UINT IDS_CANNOT_FIND_DEVICE = 118;
constexpr UINT IDS_CANNOT_BIND = 119;
constexpr UINT IDS_PIXGRAB_MESSAGE = 120;
constexpr UINT IDS_INSTALL_DIRECTX = 121;
constexpr UINT IDS_TWAIN_CAPTION = 122;

// The string in the user-interface language (English when that language lacks it).
std::u16string LoadGraphString(UINT id);

// Snapshot application: formats the message printf-style into 1024 bytes and shows it with caption
// 120 and the error icon, without owner.
void ShowErrorMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A message of the graph by its id, as the program shows its messages.
void ShowGraphMessage(UINT id);
