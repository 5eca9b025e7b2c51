#pragma once
// The system clipboard and file drops of our window layer.
//
// Text goes through SDL, whose clipboard calls run on the window thread (on
// X11 they pump events while they wait for the selection's owner); callers on
// the main thread are routed there. SDL has no image or file-list clipboard:
// on X11 those are exchanged with other programs through the desktop's
// clipboard as "image/png" and "text/uri-list" (see X11Selection.hpp); without
// a display they live in a store inside the process. The clipboard holds one
// kind of content at a time: setting one kind empties the others, as emptying
// the clipboard before setting it does.
//
// Any thread may call these functions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pex::platform {

enum class ClipboardFormat : int32_t { Text, Bitmap, Files };

bool IsClipboardFormatAvailable(ClipboardFormat format);

// Text (UTF-8); nothing when the clipboard holds none or cannot be read.
std::optional<std::string> GetClipboardText();
// Replaces the clipboard's content with the text; false when the clipboard
// could not be written (it then keeps its old content).
bool SetClipboardText(const std::string& text);

// The image as a PNG file's bytes (as another program gave it: not checked).
std::optional<std::vector<uint8_t>> GetClipboardPng();
// Replaces the clipboard's content with the image (a PNG file's bytes).
bool SetClipboardPng(std::vector<uint8_t> png);

// Paths (UTF-8), as they were set.
std::optional<std::vector<std::string>> GetClipboardFiles();
bool SetClipboardFiles(std::vector<std::string> paths);

// Empties the clipboard; false when the system's text could not be cleared
// (an image or file list of ours is given up either way).
bool EmptyClipboard();

// Whether files dropped onto the main window are taken (they are at start).
void AcceptDroppedFiles(bool accept);

}  // namespace pex::platform
