/*
 * Picks how a message box is answered: an installed handler comes first, then the log-only mode,
 * which answers 1, and last the platform's box.
 */
#include "core/MessageBox.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/CharacterSet.hpp"
#include "core/Logger.hpp"
#include "platform/window/MessageBox.hpp"

namespace pex {

namespace {
std::mutex g_mutex;
MessageBoxHandler g_handler;

bool LogOnly() {
    const char* v = std::getenv("PEXIL_MESSAGEBOX");
    return v && std::strcmp(v, "log") == 0;
}
}  // namespace

int32_t ShowMessageBoxDirect(const String& text, const String& title, uint32_t flags) {
    MessageBoxHandler handler;
    {
        // The handler is copied under the lock and called outside it, so it may itself call
        // SetMessageBoxHandler without deadlock.
        std::lock_guard lock(g_mutex);
        handler = g_handler;
    }
    if (handler) return handler(text, title, flags);
    if (LogOnly()) {
        Logger::Write(LogLevel::debug, u"[MessageBox] " + title + u": " + text);
        return 1;
    }
    return platform::ShowMessageBox(CharacterSet::ToUTF8(title), CharacterSet::ToUTF8(text), flags);
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard lock(g_mutex);
    g_handler = std::move(handler);
}

}  // namespace pex
