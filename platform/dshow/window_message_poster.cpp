#include "platform/dshow/window_message_poster.h"

#include <mutex>

namespace dshow {
namespace {

// The one process-wide poster, installed by the window platform or a test.
struct PosterSlot {
    std::mutex lock;
    WindowMessagePoster poster;
};

PosterSlot& Slot() {
    static PosterSlot slot;
    return slot;
}

}  // namespace

void SetWindowMessagePoster(WindowMessagePoster poster) {
    std::lock_guard hold(Slot().lock);
    Slot().poster = std::move(poster);
}

void PostWindowMessage(OAHWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowMessagePoster poster;
    {
        std::lock_guard hold(Slot().lock);
        poster = Slot().poster;
    }
    // Outside the lock: a poster may itself install another.
    if (poster) {
        poster(window, message, wParam, lParam);
    }
}

}  // namespace dshow
