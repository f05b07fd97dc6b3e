/*
 * Each call prints the caption and text to standard error, and may append a tab-separated line to
 * a log file named by an environment variable. It then records the message in one process-wide
 * list under a mutex and returns the first button's answer. ShownMessages copies that list under
 * the same mutex.
 */
#include "platform/win32/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>

#include "platform/kernel/rtl.h"

namespace win32 {
namespace {

struct Shown {
    std::mutex mutex;
    std::vector<ShownMessage> messages;
};

Shown& Record() {
    static Shown shown;
    return shown;
}

std::string Text(const WCHAR* text) {
    return text == nullptr ? std::string() : kernel::ToUtf8(std::u16string_view(text));
}

const char* IconName(UINT type) {
    // Only the icon bits count. Button bits such as MB_YESNO (0x04) lie outside 0xF0 and do not
    // change the name.
    switch (type & 0xF0) {
        case MB_ICONERROR:
            return "error";
        case MB_ICONQUESTION:
            return "question";
        case MB_ICONWARNING:
            return "warning";
        case MB_ICONINFORMATION:
            return "information";
        default:
            return "none";
    }
}

}  // namespace

std::vector<ShownMessage> ShownMessages() {
    Shown& shown = Record();
    std::lock_guard lock(shown.mutex);
    return shown.messages;
}

void ClearShownMessages() {
    Shown& shown = Record();
    std::lock_guard lock(shown.mutex);
    shown.messages.clear();
}

}  // namespace win32

int MessageBox(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type) {
    win32::ShownMessage message{owner, win32::Text(text), win32::Text(caption), type};
    std::fprintf(stderr, "%s: %s\n", message.caption.c_str(), message.text.c_str());
    // An unset or empty variable skips the log. Otherwise the file is reopened in append mode on
    // every call.
    if (const char* log = std::getenv("ORCA_UI_LOG"); log != nullptr && *log != '\0') {
        std::ofstream out(log, std::ios::app);
        out << "messagebox\t" << win32::IconName(type) << "\t" << message.caption << "\t"
            << message.text << "\n";
    }
    win32::Shown& shown = win32::Record();
    std::lock_guard lock(shown.mutex);
    shown.messages.push_back(std::move(message));
    // Only the low four bits choose the answer: MB_YESNO gives IDYES, and every other button set,
    // MB_OKCANCEL included, gives IDOK.
    return (type & 0x0F) == MB_YESNO ? IDYES : IDOK;
}
