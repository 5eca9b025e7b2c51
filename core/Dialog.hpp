#pragma once
// The common-dialog component (engine slot 22): file open and save, colour,
// folder and font choice. The main thread stores the request and waits; the
// window thread runs the dialog (the run operations) through the request
// mailbox. A cancelled dialog gives an empty result.

#include <cstdint>

#include "core/Color.hpp"
#include "core/Engine.hpp"
#include "core/Optional.hpp"
#include "core/String.hpp"

namespace pex {

struct FontChoice {
    String name;
    int32_t size = 0;   // points
    int32_t style = 0;  // 1 bold, 2 italic
};

class IPexilDialog : public IPexilComponent {
public:
    static IPexilDialog* Create();
    // Start-up (window thread): remembers the main window.
    virtual bool init() = 0;
    virtual void runOpenFile() = 0;
    // `filter` alternates descriptions and patterns, one per line:
    // "Images\n*.png;*.jpg\nAll files\n*.*".
    virtual Optional<FilePath> openFile(const String& title, const String& filter, const FilePath& folder) = 0;
    virtual void runSaveFile() = 0;
    virtual Optional<FilePath> saveFile(const String& title, const String& filter, const FilePath& folder) = 0;
    // The chosen colour as a COLORREF with alpha 0xFF, 0 when cancelled.
    virtual int32_t runChooseColor() = 0;
    virtual Optional<Color> chooseColor() = 0;
    virtual void runSelectFolder() = 0;
    virtual Optional<FilePath> selectFolder(const FilePath& folder) = 0;
    virtual void runChooseFont() = 0;
    virtual Optional<FontChoice> chooseFont() = 0;
};

class CDialog final : public IPexilDialog {
public:
    bool init() override;
    void runOpenFile() override;
    Optional<FilePath> openFile(const String& title, const String& filter, const FilePath& folder) override;
    void runSaveFile() override;
    Optional<FilePath> saveFile(const String& title, const String& filter, const FilePath& folder) override;
    int32_t runChooseColor() override;
    Optional<Color> chooseColor() override;
    void runSelectFolder() override;
    Optional<FilePath> selectFolder(const FilePath& folder) override;
    void runChooseFont() override;
    Optional<FontChoice> chooseFont() override;

private:
    void runFile(bool save);

    void* window_ = nullptr;
    Optional<FilePath> openResult_;
    Optional<FilePath> saveResult_;
    String openTitle_, openFilter_, saveTitle_, saveFilter_;
    FilePath defaultFolder_;
    Optional<Color> colorResult_;
    // The colour the colour dialog starts at (a COLORREF: red in the low byte).
    uint32_t initialColor_ = 0;
    Optional<FilePath> folderResult_;
    Optional<FontChoice> fontResult_;
};

}  // namespace pex
