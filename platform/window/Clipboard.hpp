#pragma once
// The system clipboard and file drops of our window layer.
//
// Text goes through SDL, whose clipboard calls run on the window thread (on
// X11 they pump events while they wait for the selection's owner); callers on
// the main thread are routed there. SDL has no bitmap or file-list clipboard,
// so those live in a store inside the process. The clipboard holds one kind
// of content at a time: setting one kind empties the others, as emptying the
// clipboard before setting it does.
//
// Any thread may call these functions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pex::platform {

enum class ClipboardFormat : int32_t { Text, Bitmap, Files };

// A bitmap on the clipboard: rows from the top, 8-bit RGBA with every alpha 255.
struct ClipboardBitmap {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

bool IsClipboardFormatAvailable(ClipboardFormat format);

// Text (UTF-8); nothing when the clipboard holds none or cannot be read.
std::optional<std::string> GetClipboardText();
// Replaces the clipboard's content with the text; false when the clipboard
// could not be written (it then keeps its old content).
bool SetClipboardText(const std::string& text);

std::optional<ClipboardBitmap> GetClipboardBitmap();
// Replaces the clipboard's content with the bitmap (its alpha is dropped).
bool SetClipboardBitmap(ClipboardBitmap bitmap);

// Paths (UTF-8), as they were set.
std::optional<std::vector<std::string>> GetClipboardFiles();
bool SetClipboardFiles(std::vector<std::string> paths);

// Empties the clipboard; false when the system's text could not be cleared
// (the in-process content is emptied either way).
bool EmptyClipboard();

// Whether files dropped onto the main window are taken (they are at start).
void AcceptDroppedFiles(bool accept);

}  // namespace pex::platform
