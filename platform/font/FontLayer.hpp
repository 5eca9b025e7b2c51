#pragma once
// The font layer: what the engine asks of the system's font service, on
// FreeType. Fonts are registered privately to the process (files and copies
// of in-memory data), found by face name, and made at a cell height; each
// font answers for its text metrics, its glyph bitmaps in the rasteriser's
// formats and its glyphs stroked and filled as paths.
//
// Names are matched without regard to ASCII case against the family, full
// and typographic family names of every registered face (Windows platform
// names, all languages). The engine's own face names are also mapped to the
// files they come in (the names inside those files differ), "Meiryo" is an
// alias of UmePlus P Gothic, and any other unknown name gets the first
// registered face: a font is always made while any face is registered.
//
// One mutex guards the whole layer; fonts may be used on any thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "core/String.hpp"

namespace pex::font {

// Result of a glyph query that failed.
inline constexpr uint32_t kGdiError = 0xFFFFFFFF;

// Glyph bitmap formats.
namespace Format {
inline constexpr uint32_t Bitmap = 1;  // 1 bit a pixel, most significant bit first, rows padded to 4 bytes
inline constexpr uint32_t Gray2 = 4;   // levels 0 to 4, one byte a pixel, rows padded to 4 bytes
inline constexpr uint32_t Gray4 = 5;   // levels 0 to 16
inline constexpr uint32_t Gray8 = 6;   // levels 0 to 64
}  // namespace Format

// Bytes in one bitmap row of `width` pixels in `format`.
uint32_t RowPitch(uint32_t width, uint32_t format);

// A font request.
struct LogFont {
    int32_t height = 0;  // > 0: cell height in pixels; < 0: character height (em) in pixels
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    int32_t weight = 0;  // 700 and above: bold (synthesised when the face is not)
    uint8_t italic = 0;  // synthesised by shearing when the face is upright
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 1;
    uint8_t outPrecision = 0;
    uint8_t clipPrecision = 0;
    uint8_t quality = 2;
    uint8_t pitchAndFamily = 1;
    String faceName;
};

// Metrics of a font, in pixels (height first, ascent second).
struct TextMetrics {
    int32_t height = 0;  // ascent + descent, the cell height asked for
    int32_t ascent = 0;
    int32_t descent = 0;
    int32_t internalLeading = 0;
    int32_t externalLeading = 0;
    int32_t aveCharWidth = 0;
    int32_t maxCharWidth = 0;
    int32_t weight = 0;
    uint8_t italic = 0;
};

// Metrics of one glyph. The origin runs from the pen to the left of the ink
// (x) and from the baseline up to the top of the ink (y). A glyph without
// ink has a 1 x 1 box.
struct GlyphMetrics {
    uint32_t blackBoxX = 0;
    uint32_t blackBoxY = 0;
    int32_t originX = 0;
    int32_t originY = 0;
    int16_t cellIncX = 0;  // advance in whole pixels
    int16_t cellIncY = 0;
};

// One font made by CreateFont.
class Face {
public:
    virtual ~Face() = default;

    virtual bool textMetrics(TextMetrics* out) = 0;
    // The glyph of UTF-16 unit c: fills *metrics and returns the bitmap's size
    // in bytes (pitch x rows) when buffer is null or bufferSize is 0, otherwise
    // writes the bitmap and returns its size. 0 for a glyph without ink (its
    // metrics still given); kGdiError on failure or a buffer too small.
    virtual uint32_t glyphOutline(char16_t c, uint32_t format, GlyphMetrics* metrics, uint32_t bufferSize,
                                  void* buffer) = 0;
    // Draws glyph c as a path into a 24-bit top-down bitmap (bytes blue, green,
    // red; rows `pitch` bytes apart) whose every pixel is first made pure blue:
    // the outline, filled with the non-zero winding rule, becomes pure red and
    // its stroke with a round pen `penWidth` pixels wide (0 means 1), centred on
    // the contour and painted over the fill, pure green. No antialiasing. The
    // glyph's cell has its top-left corner at (x, y), so the baseline is at
    // y + ascent and the pen at x.
    virtual bool strokeAndFillGlyph(char16_t c, int32_t x, int32_t y, int32_t penWidth, uint8_t* bits,
                                    int32_t width, int32_t height, int32_t pitch) = 0;
};

// Registers every face of a font file privately; returns how many, 0 on failure.
int32_t AddFontFile(const FilePath& path);
// Removes one registration of the file; false when it was not registered.
bool RemoveFontFile(const FilePath& path);

// A registration of font data; 0 is none.
using MemoryFont = uint64_t;
// Registers a copy of the data (the caller may free it at once); *count
// receives the number of faces. 0 on failure. `fileName` names the file the
// data would come in, so that names mapped to that file find it.
MemoryFont AddFontMemory(const void* data, size_t size, uint32_t* count, StringView fileName = {});
bool RemoveFontMemory(MemoryFont font);

// A font for the request; null only when no face is registered at all.
std::shared_ptr<Face> CreateFont(const LogFont& request);

// The family name (as FreeType reports it) and file name of the face a name
// resolves to; empty when nothing is registered. The file name is empty for
// memory fonts.
struct ResolvedFace {
    String family;
    String fileName;
};
ResolvedFace Resolve(StringView faceName);

namespace FontSeam {
// Consulted first by CreateFont: a face it returns is used as it is.
using CreateHook = std::function<std::shared_ptr<Face>(const LogFont&)>;
void SetCreateHook(CreateHook hook);
}  // namespace FontSeam

}  // namespace pex::font
