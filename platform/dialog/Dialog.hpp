#pragma once
// The common dialogs of our platform layer: file open and save, folder and
// colour choice. They run the desktop's `zenity` with an argument vector (no
// shell ever sees the texts) and wait for it; without zenity, or without a
// display, every dialog answers "cancelled". Texts and paths are UTF-8.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pex::platform {

struct FileFilter {
    std::string description;
    std::string patterns;  // "*.png;*.jpg"
};

// The chosen file, or nothing when cancelled. `save` asks for a name to save
// under (an existing file needs the user's confirmation; a new name is fine).
std::optional<std::string> RunFileDialog(bool save, const std::string& title, const std::vector<FileFilter>& filters,
                                         const std::string& folder);
// The chosen folder, starting in `folder`.
std::optional<std::string> RunFolderDialog(const std::string& folder);
// The chosen colour as 0xRRGGBB, starting at `initialRgb` (0xRRGGBB).
std::optional<uint32_t> RunColorDialog(uint32_t initialRgb);

// Parses the colour a dialog prints: "rgb(r,g,b)", "rgba(r,g,b,a)" or "#rrggbb".
std::optional<uint32_t> ParseDialogColor(const std::string& text);

// Runs the program argv[0] (found in an absolute folder of PATH, see
// FindProgram) with the arguments and returns
// what it printed, without the final line break, when it exits with 0.
using DialogRunner = std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;
std::optional<std::string> RunDialogProgram(const std::vector<std::string>& argv);
// Test seam: replaces the program runner (null restores it).
void SetDialogRunner(DialogRunner runner);

}  // namespace pex::platform
