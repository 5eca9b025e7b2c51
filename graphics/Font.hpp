#pragma once
// Fonts: the font component (engine slot 37) and the `Font` handles.
//
// The component registers font files and font data privately with the font
// layer, installs the engine's eight embedded faces at start-up, and keeps
// every font under a uint32 id; id 0 is the null font, "Meiryo" at size 24.
// Fonts are rasterised at a cell height of twice their size (eight times for
// the outline style, which is reduced 4 x 4), packed into a per-font glyph
// atlas as they are first drawn, and drawn as textured rectangles of it.

#include <cstdint>
#include <functional>
#include <memory>

#include "core/Color.hpp"
#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/Handle.hpp"
#include "core/String.hpp"
#include "graphics/Texture.hpp"
#include "platform/font/FontLayer.hpp"

namespace pex {

class IReader;
class Image;

// The style number of a font. Any other value draws as Regular.
enum class FontStyle : int32_t {
    Regular = 0,
    Bold = 1,
    Italic = 2,
    BoldItalic = 3,
    Bitmap = 4,  // no antialiasing
    BitmapBold = 5,
    BitmapItalic = 6,
    BitmapBoldItalic = 7,
    Outline = 8,  // drawn at 4 times the size as a stroked and filled path, then reduced
};

// Colours and pen of an outline font.
struct OutlineStyle {
    Color outlineColor{0, 0, 0, 255};
    Color fillColor{255, 255, 255, 255};
    double thickness = 1.0;
};
static_assert(sizeof(OutlineStyle) == 16);

using TextMetrics = font::TextMetrics;

// A cached glyph (key: the UTF-16 unit).
struct GlyphInfo {
    int32_t x = 0, y = 0;           // top-left of the glyph's cell in the atlas
    int32_t width = 0, height = 0;  // size of the cell
    int32_t offsetY = 0;            // from the top of the line to the top of the glyph
    int32_t bufferSize = 0;         // bytes of the glyph bitmap; 0 for a glyph without one
    int32_t advance = 0;
    int32_t originX = 0;  // from the pen to the left of the ink
    constexpr bool operator==(const GlyphInfo&) const = default;
};

// Handed to a glyph callback before each glyph with a bitmap is drawn; the
// glyph is drawn at `position` with `color` as the callback leaves them.
struct GlyphDrawInfo {
    Vec2 position;
    Vec2 origin;  // the position given to the drawing call
    uint32_t textLength = 0;
    uint32_t index = 0;
    Color color;
    char16_t character = 0;
};

using GlyphCallback = std::function<void(GlyphDrawInfo&)>;

// Control characters are never drawn.
constexpr bool IsControlCharacter(char16_t c) { return c <= 31 || (c >= 127 && c <= 159); }

// The embedded faces' file names (without ".ttf") and face names, in the
// order of their resources 64600 to 64607.
extern const String EmbeddedFontFileNames[8];
extern const String TypefaceNameUmePlusPGothic;
extern const String TypefaceNameMplus1pThin;
extern const String TypefaceNameMplus1pLight;
extern const String TypefaceNameMplus1pRegular;
extern const String TypefaceNameMplus1pMedium;
extern const String TypefaceNameMplus1pBold;
extern const String TypefaceNameMplus1pHeavy;
extern const String TypefaceNameMplus1pBlack;

class IPexilFont : public IPexilComponent {
public:
    static IPexilFont* Create();

    // Installs and registers the embedded faces and makes the null font.
    virtual bool init() = 0;
    virtual bool registerFromReader(IReader& reader) = 0;
    virtual bool registerFile(const FilePath& path) = 0;
    // 0 when the font cannot be made.
    virtual uint32_t create(const String& name, int32_t size, FontStyle style) = 0;
    virtual void release(uint32_t id) = 0;

    virtual String name(uint32_t id) = 0;
    virtual int32_t size(uint32_t id) = 0;
    virtual FontStyle style(uint32_t id) = 0;
    virtual const TextMetrics& metrics(uint32_t id) = 0;
    virtual const OutlineStyle& outlineStyle(uint32_t id) = 0;
    // Only before the font's first glyph is cached.
    virtual void setOutlineStyle(uint32_t id, const OutlineStyle& style) = 0;

    // Text into an image on the CPU: blended, or replacing the glyph boxes.
    virtual Rect paint(uint32_t id, Image& image, const String& text, const Point& position, double lineSpacing,
                       const Color& color) = 0;
    virtual Rect overwrite(uint32_t id, Image& image, const String& text, const Point& position,
                           double lineSpacing, const Color& color) = 0;

    // (0, 0, widest line, lines x line height); nothing is cached.
    virtual Rect region(uint32_t id, const String& text, double lineSpacing) = 0;
    virtual RectF draw(uint32_t id, const String& text, const Vec2& position, const Color& color,
                       double lineSpacing) = 0;
    virtual void drawWithGlyphCallback(uint32_t id, const String& text, const Vec2& position, const Color& color,
                                       double lineSpacing, const GlyphCallback& callback) = 0;
    virtual TextureRect glyphRegion(uint32_t id, char16_t c) = 0;
    virtual int32_t characterIndexAt(uint32_t id, const String& text, double x) = 0;
};

class Font;

// A text bound to a font.
struct FontText {
    const Font* font = nullptr;
    String text;

    RectF draw(const Vec2& position, const Color& color = Color(255, 255, 255), double lineSpacing = 1.0) const;
};

// A font handle. Copies share the font; the last one releases it.
class Font {
public:
    struct Handle {
        static constexpr int32_t kOwnerSlot = 37;
        static void Release(uint32_t id);
    };

    // The null font.
    Font();
    Font(int32_t size, const String& name, FontStyle style = FontStyle::Regular);

    uint32_t id() const { return handle_->id(); }
    // The cell height the font is rasterised at (for the outline style that of
    // the 4-times font, four times the line height drawing uses).
    int32_t height() const;

    FontText operator()(const String& text) const { return FontText{this, text}; }
    RectF draw(const String& text, const Vec2& position = {}, const Color& color = Color(255, 255, 255),
               double lineSpacing = 1.0) const;
    RectF drawCentered(const String& text, const Vec2& centre, const Color& color = Color(255, 255, 255),
                       double lineSpacing = 1.0) const;
    int32_t characterIndexAt(const String& text, double x) const;
    Rect region(const String& text, const Point& position = {}, double lineSpacing = 1.0) const;

private:
    std::shared_ptr<PexilHandle<Handle>> handle_;
};

}  // namespace pex
