#include "platform/window/Clipboard.hpp"

#include <SDL.h>

#include <mutex>
#include <utility>

#include "platform/window/WindowThread.hpp"

namespace pex::platform {

namespace {

// What SDL cannot hold. At most one of the two is set.
struct Store {
    std::mutex mutex;
    std::optional<ClipboardBitmap> bitmap;
    std::optional<std::vector<std::string>> files;
};

Store& TheStore() {
    static Store store;
    return store;
}

bool VideoRunning() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// Window thread only.
bool HasSystemText() { return VideoRunning() && SDL_HasClipboardText() == SDL_TRUE; }

// Window thread only. Without video there is no system text to replace, and
// clearing it succeeds trivially; writing text does not.
bool WriteSystemText(const std::string& text) {
    if (!VideoRunning()) return text.empty();
    return SDL_SetClipboardText(text.c_str()) == 0;
}

}  // namespace

bool IsClipboardFormatAvailable(ClipboardFormat format) {
    if (format == ClipboardFormat::Text) {
        bool has = false;
        RunOnWindowThread([&] { has = HasSystemText(); });
        return has;
    }
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    return format == ClipboardFormat::Bitmap ? s.bitmap.has_value() : s.files.has_value();
}

std::optional<std::string> GetClipboardText() {
    std::optional<std::string> result;
    RunOnWindowThread([&] {
        if (!HasSystemText()) return;
        char* text = SDL_GetClipboardText();
        if (!text) return;
        if (*text) result = std::string(text);
        SDL_free(text);
    });
    return result;
}

bool SetClipboardText(const std::string& text) {
    bool ok = false;
    RunOnWindowThread([&] { ok = WriteSystemText(text); });
    if (ok) {
        Store& s = TheStore();
        std::lock_guard lock(s.mutex);
        s.bitmap.reset();
        s.files.reset();
    }
    return ok;
}

std::optional<ClipboardBitmap> GetClipboardBitmap() {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    return s.bitmap;
}

bool SetClipboardBitmap(ClipboardBitmap bitmap) {
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.rgba.size() != size_t(bitmap.width) * size_t(bitmap.height) * 4)
        return false;
    bool cleared = false;
    RunOnWindowThread([&] { cleared = WriteSystemText(std::string()); });
    if (!cleared) return false;
    for (size_t i = 3; i < bitmap.rgba.size(); i += 4) bitmap.rgba[i] = 255;
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    s.bitmap = std::move(bitmap);
    s.files.reset();
    return true;
}

std::optional<std::vector<std::string>> GetClipboardFiles() {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    return s.files;
}

bool SetClipboardFiles(std::vector<std::string> paths) {
    bool cleared = false;
    RunOnWindowThread([&] { cleared = WriteSystemText(std::string()); });
    if (!cleared) return false;
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    s.files = std::move(paths);
    s.bitmap.reset();
    return true;
}

bool EmptyClipboard() {
    bool cleared = false;
    RunOnWindowThread([&] { cleared = WriteSystemText(std::string()); });
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    s.bitmap.reset();
    s.files.reset();
    return cleared;
}

void AcceptDroppedFiles(bool accept) {
    RunOnWindowThread([accept] { SDL_EventState(SDL_DROPFILE, accept ? SDL_ENABLE : SDL_DISABLE); });
}

}  // namespace pex::platform
