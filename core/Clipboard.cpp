/*
 * Carries text, pictures and file lists between the engine's types and the platform clipboard,
 * converting on the way: UTF-16 to and from UTF-8, pixels to and from PNG, native names to full
 * paths. When the platform has nothing of the requested kind, the getters return an empty value.
 */
#include "core/Clipboard.hpp"

#include <utility>
#include <vector>

#include "core/ByteArray.hpp"
#include "core/CharacterSet.hpp"
#include "core/FileSystem.hpp"
#include "core/Window.hpp"
#include "platform/window/Clipboard.hpp"

namespace pex {

namespace {
constexpr int32_t kWindowSlot = 17;
}  // namespace

IPexilClipboard* IPexilClipboard::Create() { return new CClipboard(); }

bool CClipboard::init() {
    // The window is asked for only when its slot is alive. Without one the handle is null and init
    // still succeeds.
    window_ = PexilEngine::IsAlive(kWindowSlot) ? PexilEngine::GetWindow()->getHandle() : nullptr;
    return true;
}

ClipboardContent CClipboard::getContentType() {
    using platform::ClipboardFormat;
    if (platform::IsClipboardFormatAvailable(ClipboardFormat::Text)) return ClipboardContent::Text;
    if (platform::IsClipboardFormatAvailable(ClipboardFormat::Bitmap)) return ClipboardContent::Image;
    if (platform::IsClipboardFormatAvailable(ClipboardFormat::Files)) return ClipboardContent::FilePaths;
    return ClipboardContent::Empty;
}

String CClipboard::getText() {
    const std::optional<std::string> text = platform::GetClipboardText();
    if (!text) return String();
    // Read as a zero-terminated string.
    return CharacterSet::FromUTF8(text->c_str());
}

Image CClipboard::getImage() {
    std::optional<std::vector<uint8_t>> png = platform::GetClipboardPng();
    if (!png) return Image();
    ByteArray bytes(Array<uint8_t>(std::move(*png)));
    Image image(bytes, ImageFormat::PNG);
    // A PNG can bring its own alpha, so it is overwritten after decoding.
    for (Color& c : image.pixels()) c.a = 255;
    return image;
}

Array<FilePath> CClipboard::getFilePaths() {
    filePaths_.clear();
    if (const auto files = platform::GetClipboardFiles()) {
        for (const std::string& name : *files) {
            const FilePath full = FileSystem::FullPath(FileSystem::FromNative(name));
            // Names that yield no full path are dropped, so the list can be shorter than the
            // clipboard's.
            if (!full.empty()) filePaths_.push_back(full);
        }
    }
    return filePaths_;
}

void CClipboard::setText(const String& text) {
    const StringView view = text.view();
    // Without a U+0000 this is npos, and substr then takes the whole text.
    const size_t end = view.find(u'\0');
    platform::SetClipboardText(CharacterSet::ToUTF8(view.substr(0, end)));
}

void CClipboard::setImage(const Image& image) {
    if (image.isEmpty()) return;
    Image opaque = image;
    for (Color& c : opaque.pixels()) c.a = 255;
    const ByteArray png = opaque.encodePNG();
    // An empty image or an empty encoding ends before the platform call, so the clipboard is not
    // replaced.
    if (png.size() <= 0) return;
    platform::SetClipboardPng(std::vector<uint8_t>(png.data(), png.data() + png.size()));
}

void CClipboard::clear() { platform::EmptyClipboard(); }

}  // namespace pex
