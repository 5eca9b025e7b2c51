#include "platform/window/Clipboard.hpp"

#include <SDL.h>

#include <mutex>
#include <utility>

#include "platform/window/NativeWindow.hpp"
#include "platform/window/WindowThread.hpp"
#include "platform/window/X11Desktop.hpp"
#include "platform/window/X11Selection.hpp"

namespace pex::platform {

namespace {

constexpr const char* kPngTarget = "image/png";
constexpr const char* kFilesTarget = "text/uri-list";

// What SDL cannot hold when there is no desktop clipboard to hand it to. At
// most one of the two is set.
struct Store {
    std::mutex mutex;
    std::optional<std::vector<uint8_t>> png;
    std::optional<std::vector<std::string>> files;
};

Store& TheStore() {
    static Store store;
    return store;
}

void ForgetStore() {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    s.png.reset();
    s.files.reset();
}

bool VideoRunning() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// Window thread only. When we own the desktop's clipboard it holds an image
// or files of ours, never text (and SDL, asking us on this very thread, would
// wait in vain): the owner's targets say so.
bool HasSystemText() {
    if (!VideoRunning()) return false;
    // On the desktop, SDL is asked only when the owner offers text at all:
    // owners of large data may start sending it in pieces to SDL, which
    // takes none.
    if (SelectionAvailable() &&
        !SelectionOffers({"UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8", "text/plain"}))
        return false;
    return SDL_HasClipboardText() == SDL_TRUE;
}

// Window thread only. Without video there is no system text to replace, and
// clearing it succeeds trivially; writing text does not.
bool WriteSystemText(const std::string& text) {
    if (!VideoRunning()) return text.empty();
    if (SDL_SetClipboardText(text.c_str()) != 0) return false;
    // SDL leaves its claim in its connection's buffer: sent and carried out
    // now, it is in place before our own connection next asks who owns the
    // clipboard.
    if (SelectionAvailable()) {
        SDL_PumpEvents();
        SyncDisplay(MainWindowHandle());
    }
    return true;
}

// Window thread only: hands data to the desktop's clipboard, or keeps it in
// the store when there is none.
template <class Keep>
bool Offer(const char* target, std::vector<uint8_t> data, Keep keep) {
    if (SelectionAvailable()) return OwnSelection(target, std::move(data));
    if (!WriteSystemText(std::string())) return false;
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    s.png.reset();
    s.files.reset();
    keep(s);
    return true;
}

}  // namespace

bool IsClipboardFormatAvailable(ClipboardFormat format) {
    bool has = false;
    RunOnWindowThread([&] {
        if (format == ClipboardFormat::Text) {
            has = HasSystemText();
        } else if (SelectionAvailable()) {
            has = SelectionOffers({format == ClipboardFormat::Bitmap ? kPngTarget : kFilesTarget});
        } else {
            Store& s = TheStore();
            std::lock_guard lock(s.mutex);
            has = format == ClipboardFormat::Bitmap ? s.png.has_value() : s.files.has_value();
        }
    });
    return has;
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
    if (ok) ForgetStore();
    return ok;
}

std::optional<std::vector<uint8_t>> GetClipboardPng() {
    std::optional<std::vector<uint8_t>> png;
    RunOnWindowThread([&] {
        if (SelectionAvailable()) {
            png = ReadSelection(kPngTarget);
        } else {
            Store& s = TheStore();
            std::lock_guard lock(s.mutex);
            if (s.png) png = *s.png;
        }
    });
    return png;
}

bool SetClipboardPng(std::vector<uint8_t> png) {
    if (png.empty()) return false;
    bool ok = false;
    RunOnWindowThread([&] { ok = Offer(kPngTarget, png, [&](Store& s) { s.png = std::move(png); }); });
    return ok;
}

std::optional<std::vector<std::string>> GetClipboardFiles() {
    std::optional<std::vector<std::string>> files;
    RunOnWindowThread([&] {
        if (SelectionAvailable()) {
            if (const auto list = ReadSelection(kFilesTarget))
                files = PathsFromUriList(std::string(list->begin(), list->end()));
        } else {
            Store& s = TheStore();
            std::lock_guard lock(s.mutex);
            if (s.files) files = *s.files;
        }
    });
    return files;
}

bool SetClipboardFiles(std::vector<std::string> paths) {
    const std::string list = UriListFromPaths(paths);
    bool ok = false;
    RunOnWindowThread([&] {
        // GCC 12 reports the vector that emplace moves into the optional as
        // maybe used uninitialized, inside the standard library: a false
        // positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
        ok = Offer(kFilesTarget, std::vector<uint8_t>(list.begin(), list.end()),
                   [&](Store& s) { s.files.emplace(std::move(paths)); });
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    });
    return ok;
}

bool EmptyClipboard() {
    bool cleared = false;
    RunOnWindowThread([&] {
        DisownSelection();
        cleared = WriteSystemText(std::string());
    });
    ForgetStore();
    return cleared;
}

void AcceptDroppedFiles(bool accept) {
    RunOnWindowThread([accept] { SDL_EventState(SDL_DROPFILE, accept ? SDL_ENABLE : SDL_DISABLE); });
}

}  // namespace pex::platform
