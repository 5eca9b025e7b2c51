#pragma once
// The clipboard component (engine slot 20): reads and writes the system
// clipboard as text, as a bitmap and as a list of files. Main thread; the
// window layer routes the system calls to the window thread.
//
// Text is exchanged as Unicode (the desktop's clipboard carries UTF-8), so
// nothing is lost to a code page. Images travel as PNG and file lists as URI
// lists, exchanged with other programs on an X desktop and kept inside the
// process without one (see platform/window/Clipboard.hpp).

#include <cstdint>

#include "core/Engine.hpp"
#include "core/String.hpp"
#include "image/Image.hpp"

namespace pex {

enum class ClipboardContent : int32_t { Empty = 0, Text = 1, Image = 2, FilePaths = 3 };

class IPexilClipboard : public IPexilComponent {
public:
    static IPexilClipboard* Create();
    // Start-up: remembers the main window.
    virtual bool init() = 0;
    // The first of text, bitmap and files the clipboard holds.
    virtual ClipboardContent getContentType() = 0;
    virtual String getText() = 0;
    // Alpha is 255 everywhere: the clipboard bitmap has none.
    virtual Image getImage() = 0;
    virtual Array<FilePath> getFilePaths() = 0;
    // The text up to its first U+0000.
    virtual void setText(const String& text) = 0;
    // Red, green and blue; alpha is dropped.
    virtual void setImage(const Image& image) = 0;
    virtual void clear() = 0;
};

class CClipboard final : public IPexilClipboard {
public:
    bool init() override;
    ClipboardContent getContentType() override;
    String getText() override;
    Image getImage() override;
    Array<FilePath> getFilePaths() override;
    void setText(const String& text) override;
    void setImage(const Image& image) override;
    void clear() override;

private:
    void* window_ = nullptr;
    Array<FilePath> filePaths_;
};

}  // namespace pex
