/*
 * Passes dialog requests and answers between two threads through member variables. A calling
 * method such as openFile stores its arguments, issues a window request and then returns the
 * result member that the matching run method filled. The arguments must therefore be stored before
 * the request, and the result read after it. Open, save and folder selection share one default
 * folder, which each of them overwrites.
 */
#include "core/Dialog.hpp"

#include "core/CharacterSet.hpp"
#include "core/FileSystem.hpp"
#include "core/Notifier.hpp"
#include "platform/dialog/Dialog.hpp"
#include "platform/window/NativeWindow.hpp"

namespace pex {

namespace {

// Items separated by NUL: description, pattern, description, pattern, ...
std::vector<platform::FileFilter> SplitFilter(const String& filter) {
    std::vector<std::string> items;
    size_t start = 0;
    // The loop goes one step past the last character so that a final item without a closing NUL is
    // still collected.
    for (size_t i = 0; i <= filter.size(); ++i) {
        if (i == filter.size() || filter[i] == u'\0') {
            // Empty items are skipped, so a trailing or doubled separator adds nothing to the
            // list.
            if (i > start) items.push_back(CharacterSet::ToUTF8(StringView(filter).substr(start, i - start)));
            start = i + 1;
        }
    }
    std::vector<platform::FileFilter> filters;
    // Items are taken in pairs and a description left without a pattern is dropped: "Images",
    // "*.png", "All" gives one filter.
    for (size_t i = 0; i + 1 < items.size(); i += 2) filters.push_back({items[i], items[i + 1]});
    return filters;
}

// Callers write one item per line, while SplitFilter cuts at NUL, so "Images\n*.png" becomes two
// items.
String LinesToNul(const String& text) {
    String out = text;
    for (char16_t& c : out)
        if (c == u'\n') c = u'\0';
    return out;
}

}  // namespace

IPexilDialog* IPexilDialog::Create() { return new CDialog(); }

bool CDialog::init() {
    window_ = platform::MainWindowHandle();
    return true;
}

void CDialog::runFile(bool save) {
    Optional<FilePath>& result = save ? saveResult_ : openResult_;
    // Cleared before the dialog runs, so cancelling cannot return the path chosen last time.
    result = none;
    const String& title = save ? saveTitle_ : openTitle_;
    const String& filter = save ? saveFilter_ : openFilter_;
    const std::string folder = defaultFolder_.empty() ? std::string() : FileSystem::ToNative(defaultFolder_);
    if (auto path = platform::RunFileDialog(save, CharacterSet::ToUTF8(title), SplitFilter(filter), folder))
        result = FileSystem::FullPath(FileSystem::FromNative(*path));
}

void CDialog::runOpenFile() { runFile(false); }
void CDialog::runSaveFile() { runFile(true); }

Optional<FilePath> CDialog::openFile(const String& title, const String& filter, const FilePath& folder) {
    openTitle_ = title;
    openFilter_ = LinesToNul(filter);
    defaultFolder_ = folder;
    RunWindowRequest(WindowRequestKind::OpenFile);
    return openResult_;
}

Optional<FilePath> CDialog::saveFile(const String& title, const String& filter, const FilePath& folder) {
    saveTitle_ = title;
    saveFilter_ = LinesToNul(filter);
    defaultFolder_ = folder;
    RunWindowRequest(WindowRequestKind::SaveFile);
    return saveResult_;
}

int32_t CDialog::runChooseColor() {
    // COLORREF: red in the low byte.
    const uint32_t initial = ((initialColor_ & 0xFF) << 16) | (initialColor_ & 0xFF00) | ((initialColor_ >> 16) & 0xFF);
    // The platform dialog takes and returns colours with red in the high byte of the three, so red
    // and blue change places on the way in and again on the way out.
    const auto rgb = platform::RunColorDialog(initial);
    if (!rgb) {
        colorResult_ = none;
        return 0;
    }
    const auto r = uint8_t(*rgb >> 16), g = uint8_t(*rgb >> 8), b = uint8_t(*rgb);
    colorResult_ = Color(r, g, b, 255);
    // COLORREF: red in the low byte.
    const uint32_t colorref = uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16);
    // A choice of 0x336699 returns 0xFF996633. The top byte keeps a chosen black (0xFF000000)
    // distinct from the 0 of a cancelled dialog.
    return int32_t(colorref | 0xFF000000u);
}

Optional<Color> CDialog::chooseColor() {
    RunWindowRequest(WindowRequestKind::ChooseColor);
    return colorResult_;
}

void CDialog::runSelectFolder() {
    folderResult_ = none;
    const std::string folder = defaultFolder_.empty() ? std::string() : FileSystem::ToNative(defaultFolder_);
    if (auto path = platform::RunFolderDialog(folder))
        folderResult_ = FileSystem::FullPath(FileSystem::FromNative(*path));
}

Optional<FilePath> CDialog::selectFolder(const FilePath& folder) {
    // The folder is made a full path before the request is issued, whereas the file dialogs store
    // theirs as given.
    defaultFolder_ = FileSystem::FullPath(folder);
    RunWindowRequest(WindowRequestKind::SelectFolder);
    return folderResult_;
}

void CDialog::runChooseFont() {
    // The desktop offers no font dialog to run: always cancelled.
    fontResult_ = none;
}

Optional<FontChoice> CDialog::chooseFont() {
    RunWindowRequest(WindowRequestKind::ChooseFont);
    return fontResult_;
}

}  // namespace pex
