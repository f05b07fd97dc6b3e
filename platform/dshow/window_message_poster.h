// How the graph posts its event notification to a window. The window platform comes later; until
// then a program (or a test) installs the function that delivers the message.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/dshow/graph_interfaces.h"
#include "platform/win32/windef.h"

namespace dshow {

using WindowMessagePoster =
    std::function<void(OAHWND window, UINT message, WPARAM wParam, LPARAM lParam)>;

// Replaces the poster for the whole process; an empty function drops the messages.
void SetWindowMessagePoster(WindowMessagePoster poster);
// Posts through the current poster, if any.
void PostWindowMessage(OAHWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace dshow
