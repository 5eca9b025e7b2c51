#pragma once
// The font component's class and the data behind each font id.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/Handle.hpp"
#include "graphics/Font.hpp"

namespace pex {

// One font.
struct FontData {
    FontData(const String& name, int32_t size, FontStyle style);

    std::shared_ptr<font::Face> face;  // the font object of the font layer
    TextMetrics metrics;
    String name;
    int32_t size = 0;
    FontStyle style = FontStyle::Regular;
    OutlineStyle outlineStyle;
    bool valid = false;
    bool bitmap = false;   // styles 4 to 7
    bool outline = false;  // style 8
    std::unordered_map<char16_t, GlyphInfo> glyphs;
    int32_t atlasWidth = 1024;
    int32_t atlasHeight = 0;
    int32_t penX = 0, penY = 0;  // packing position in the atlas
    // The height the device last refused for this font's atlas (0: none).
    int32_t refusedAtlasHeight = 0;
    DynamicTexture atlas;        // empty until the first glyph is cached
};

// Atlas height for a font size: 160, 256, 384 or 512.
int32_t InitialAtlasHeight(int32_t size);

// One output pixel of the 4 x 4 reduction of an outline glyph, from the sums
// of its block's blue (background), red (fill) and green (outline) bytes.
Color ReduceOutlineAtlasPixel(uint32_t background, uint32_t fill, uint32_t stroke, const OutlineStyle& style);

class CFont final : public IPexilFont {
public:
    CFont();
    ~CFont() override;

    bool init() override;
    bool registerFromReader(IReader& reader) override;
    bool registerFile(const FilePath& path) override;
    uint32_t create(const String& name, int32_t size, FontStyle style) override;
    void release(uint32_t id) override;

    String name(uint32_t id) override;
    int32_t size(uint32_t id) override;
    FontStyle style(uint32_t id) override;
    const TextMetrics& metrics(uint32_t id) override;
    const OutlineStyle& outlineStyle(uint32_t id) override;
    void setOutlineStyle(uint32_t id, const OutlineStyle& style) override;

    Rect paint(uint32_t id, Image& image, const String& text, const Point& position, double lineSpacing,
               const Color& color) override;
    Rect overwrite(uint32_t id, Image& image, const String& text, const Point& position, double lineSpacing,
                   const Color& color) override;

    Rect region(uint32_t id, const String& text, double lineSpacing) override;
    RectF draw(uint32_t id, const String& text, const Vec2& position, const Color& color,
               double lineSpacing) override;
    void drawWithGlyphCallback(uint32_t id, const String& text, const Vec2& position, const Color& color,
                               double lineSpacing, const GlyphCallback& callback) override;
    TextureRect glyphRegion(uint32_t id, char16_t c) override;
    int32_t characterIndexAt(uint32_t id, const String& text, double x) override;

    // The font of an id, or the null font's for an id not in the table (empty
    // before init).
    std::shared_ptr<FontData> data(uint32_t id) const;
    const HandleManager<FontData>& table() const { return fonts_; }
    // The tallest atlas: the device's largest 2D texture side.
    int32_t maxAtlasHeight() const;

    // The glyph cache (regular and outline fonts).
    bool cacheGlyphs(FontData& data, StringView text);
    bool growAtlas(FontData& data);
    Rect measureText(FontData& data, StringView text, double lineSpacing);
    Rect measureTextOutlined(FontData& data, StringView text, double lineSpacing);

private:
    bool cacheOutlineGlyphs(FontData& data, StringView text);
    bool ensureBuffer(uint32_t size);
    // The text walk shared by draw and drawWithGlyphCallback.
    RectF walk(FontData& data, StringView text, const Vec2& position, const Color& color, double lineSpacing,
               const GlyphCallback* callback);
    int32_t tabWidth(FontData& data, double lineSpacing);
    int32_t characterIndexAt(FontData& data, StringView text, double x);
    Rect paintText(FontData& data, Image& image, StringView text, const Point& position, double lineSpacing,
                   const Color& color, bool blend);
    Rect paintOutlined(FontData& data, Image& image, StringView text, const Point& position, double lineSpacing,
                       const Color& color, bool blend);

    std::unordered_set<String> registeredFiles_;
    Array<font::MemoryFont> memoryFonts_;
    HandleManager<FontData> fonts_{u"Font"};
    Array<uint8_t> glyphBuffer_;
};

}  // namespace pex
