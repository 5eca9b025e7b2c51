// The glyph cache, the atlas, drawing and measuring text.
//
// A glyph is rasterised once per atlas generation and packed on shelves: cells
// 3 pixels apart along a row, rows a line height apart, every glyph of a row on
// the row's baseline. Drawing then records one textured rectangle per glyph.
//
// A character that could not be cached is drawn as nothing for that draw only
// and is tried again on the next one; nothing is entered for it.
#include <algorithm>
#include <cmath>
#include <new>

#include "core/Engine.hpp"
#include "graphics/FontComponent.hpp"
#include "graphics/Texture.hpp"
#include "graphics/TextureD3D11.hpp"
#include "image/Image.hpp"

namespace pex {

namespace {

// Used to ask whether the texture component exists before its device is consulted for a size
// limit.
constexpr int32_t kTextureSlot = 32;

// 13 becomes 16 and 16 stays. Sizes at 4 times the scale then divide into whole pixels.
int32_t RoundUp4(int32_t v) { return (v + 3) & ~3; }

// Integer part of a line height times a spacing.
int32_t LineHeight(int32_t height, double lineSpacing) { return int32_t(double(height) * lineSpacing); }

// Outline pen width at 4 times the size.
int32_t OutlinePen(const FontData& d) { return int32_t(d.outlineStyle.thickness * 4); }

// Texture coordinates depend on the atlas size of the moment, so a region has to be built after
// any growth: x = 256 is 0.25 in an atlas 1024 wide. The drawn size equals the cell size, one
// texel to a pixel.
TextureRect AtlasRegion(const FontData& d, int32_t x, int32_t y, int32_t w, int32_t h) {
    const double aw = d.atlasWidth, ah = d.atlasHeight;
    const FloatRect uv{float(x / aw), float(y / ah), float((x + w) / aw), float((y + h) / ah)};
    return TextureRect(d.atlas, uv, {double(w), double(h)});
}

// Glyph metrics a font gives for an uncached character when measuring.
struct Measured {
    GlyphInfo g;
    // False for characters without ink, such as a space; their advance still counts but they leave
    // the trailing blank alone.
    bool hasBitmap = false;
};

}  // namespace

// The inputs are sums over 16 samples, so they run from 0 to 4080, and dividing by 16 gives back a
// byte.
Color ReduceOutlineAtlasPixel(uint32_t background, uint32_t fill, uint32_t stroke, const OutlineStyle& style) {
    const Color& o = style.outlineColor;
    const Color& fc = style.fillColor;
    // Practically no background means the pixel lies inside the glyph, where fill and outline are
    // mixed by coverage. Sums of 2040 each give weights of 127, so white fill with a black outline
    // comes out as 127.
    if (background < 16) {
        const uint32_t f = fill / 16, s = stroke / 16;
        const auto mix = [&](uint8_t fv, uint8_t ov) { return uint8_t(std::min<uint32_t>(255, (f * fv + s * ov) / 255)); };
        return Color(mix(fc.r, o.r), mix(fc.g, o.g), mix(fc.b, o.b), mix(fc.a, o.a));
    }
    const uint32_t b = std::min<uint32_t>(255, background / 16);
    // On the outer edge the outline colour stays pure and only its alpha drops, so no background
    // tints it. A background sum of 2040 gives b = 127 and turns alpha 255 into 128.
    return Color(o.r, o.g, o.b, uint8_t(uint32_t(o.a) * (255 - b) / 255));
}

bool CFont::ensureBuffer(uint32_t size) {
    if (glyphBuffer_.size() >= size) return true;
    try {
        // Takes half as much again, 1500 bytes for a request of 1000, so slightly larger glyphs do
        // not reallocate. The buffer is never shrunk here.
        glyphBuffer_.resize(size_t(size) + size / 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Caching.

bool CFont::cacheGlyphs(FontData& d, StringView text) {
    // Returns true when each character of the text has a record afterwards. A glyph is first asked
    // for its metrics, then given a place, then uploaded, and is recorded last.
    if (!d.valid || !d.face) return false;
    if (d.outline) return cacheOutlineGlyphs(d, text);
    // Made on the first text that needs it. One alpha channel is enough, as the colour is supplied
    // when drawing.
    if (d.atlas.isEmpty()) d.atlas = DynamicTexture(uint32_t(d.atlasWidth), uint32_t(d.atlasHeight), TextureFormats::A8_Unorm);
    if (d.atlas.isEmpty()) return false;
    // The same format must be used for the size query, the row pitch and the upload, or the rows
    // would be read wrongly.
    const uint32_t format = d.bitmap ? font::Format::Bitmap : font::Format::Gray8;
    const TextMetrics& tm = d.metrics;
    bool ok = true;
    for (char16_t c : text) {
        if (d.glyphs.count(c)) continue;
        font::GlyphMetrics gm;
        // A null buffer asks for the metrics and byte count alone.
        const uint32_t size = d.face->glyphOutline(c, format, &gm, 0, nullptr);
        if (size == font::kGdiError && !IsControlCharacter(c)) {
            ok = false;  // tried again next time
            continue;
        }
        const int32_t bbX = int32_t(gm.blackBoxX), bbY = int32_t(gm.blackBoxY), ox = gm.originX, oy = gm.originY;
        // Blank and control characters get a record with bufferSize 0: the advance is kept, but no
        // atlas room is used and the pen stays. An error reaches this point just for control
        // characters.
        if (IsControlCharacter(c) || size == 0 || size == font::kGdiError) {
            d.glyphs[c] = {ox + d.penX, tm.ascent + d.penY - oy, bbX, bbY, tm.ascent - oy, 0, gm.cellIncX, ox};
            continue;
        }
        // The second call fetches the pixels and must report the size of the query; otherwise the
        // glyph is left unrecorded.
        if (!ensureBuffer(size) || d.face->glyphOutline(c, format, &gm, uint32_t(glyphBuffer_.size()),
                                                        glyphBuffer_.data()) != size) {
            ok = false;
            continue;
        }
        // Taking off the origin makes the ink, not the pen, start at the wanted column. After ink
        // 10 wide at column 0, d.penX is 11 and the next ink starts at 13, which leaves 3 empty
        // columns.
        int32_t penX = d.penX == 0 ? -ox : d.penX - ox + 2;
        int32_t penY = d.penY;
        const uint32_t pitch = font::RowPitch(gm.blackBoxX, format);
        if (penX + bbX + ox > d.atlasWidth) {
            penX = -ox;
            penY += tm.height;
        }
        const int32_t left = penX + ox;
        // The row's baseline lies at penY + ascent and the ink starts oy above it: with an ascent
        // of 30, penY 0 and oy 22 the top is 8.
        const int32_t top = tm.ascent + penY - oy;
        if (top + bbY > d.atlasHeight) {
            if (!growAtlas(d)) return false;
            // Growing has thrown away every record, including those of earlier characters in this
            // text, so the text is started over. The recursion ends because growAtlas refuses at
            // its limit.
            return cacheGlyphs(d, text);
        }
        // The pen is stored only after the height test, so a glyph refused for its height leaves
        // the shelf free for a lower one.
        d.penX = penX + bbX + ox + 1;
        d.penY = penY;
        if (left < 0 || left + bbX > d.atlasWidth || top >= d.atlasHeight) {
            ok = false;  // wider than the atlas
            continue;
        }
        // Ink rising above the first row is cut off rather than lost.
        const int32_t cut = top < 0 ? -top : 0;
        // Nothing of the glyph would remain below the atlas's top edge.
        if (cut >= bbY) {
            ok = false;
            continue;
        }
        // With top = -3 and 20 rows, 3 rows are cut and 17 stay. The drawing offset moves down by
        // the same 3, so the remaining ink keeps its place on the line.
        const GlyphInfo g{left, top + cut, bbX, bbY - cut, tm.ascent - oy + cut, int32_t(size), gm.cellIncX, ox};
        // Uploaded before it is recorded, so that a record with ink does not point at texels that
        // were never written. The source pointer skips the cut rows.
        if (!PexilEngine::GetTexture()->mapFont(d.atlas, {g.x, g.y, g.width, g.height},
                                                glyphBuffer_.data() + size_t(cut) * pitch, pitch, format))
            return false;
        d.glyphs[c] = g;
    }
    return ok;
}

bool CFont::cacheOutlineGlyphs(FontData& d, StringView text) {
    // Needs full colour, since fill and outline are mixed into the texels when the glyph is
    // cached.
    if (d.atlas.isEmpty())
        d.atlas = DynamicTexture(uint32_t(d.atlasWidth), uint32_t(d.atlasHeight), TextureFormats::R8G8B8A8_Unorm);
    if (d.atlas.isEmpty()) return false;
    // Metrics, origins and boxes here are at 4 times the size, whereas the pen position and the
    // atlas are in final pixels; hence the divisions by 4.
    const TextMetrics& tm = d.metrics;
    const int32_t pen = OutlinePen(d);
    bool ok = true;
    Array<uint8_t> dib;
    for (char16_t c : text) {
        if (d.glyphs.count(c)) continue;
        font::GlyphMetrics gm;
        // Asked for metrics and for whether there is ink; the pixels come from strokeAndFillGlyph
        // instead.
        const uint32_t size = d.face->glyphOutline(c, font::Format::Gray8, &gm, 0, nullptr);
        if (size == font::kGdiError && !IsControlCharacter(c)) {
            ok = false;
            continue;
        }
        const int32_t ox = gm.originX, oy = gm.originY;
        if (IsControlCharacter(c) || size == 0 || size == font::kGdiError) {
            d.glyphs[c] = {ox / 4 + d.penX,       d.penY + tm.ascent / 4 - oy / 4, int32_t(gm.blackBoxX) / 4,
                           int32_t(gm.blackBoxY) / 4, tm.ascent / 4 - oy / 4, 0, gm.cellIncX / 4, ox / 4};
            continue;
        }
        int32_t penX = d.penX == 0 ? -(ox / 4) : d.penX - ox / 4 + 2;
        int32_t penY = d.penY;
        // The stroke adds half a pen on either side. A box 45 wide with a pen of 6 is 51, rounded
        // to 52, which makes a cell of 13 pixels.
        const int32_t w4 = RoundUp4(int32_t(gm.blackBoxX) + pen), h4 = RoundUp4(int32_t(gm.blackBoxY) + pen);
        if (penX + w4 / 4 + ox / 4 > d.atlasWidth) {
            penX = -(ox / 4);
            penY += tm.height / 4;
        }
        const int32_t left = ox / 4 + penX;
        const int32_t top = tm.ascent / 4 + penY - oy / 4;
        if (top + h4 / 4 > d.atlasHeight) {
            if (!growAtlas(d)) return false;
            // As in cacheGlyphs, growth has emptied the records, so the whole text is cached
            // again.
            return cacheOutlineGlyphs(d, text);
        }
        d.penX = penX + ox / 4 + w4 / 4 + 1;
        d.penY = penY;
        if (left < 0 || left + w4 / 4 > d.atlasWidth || top >= d.atlasHeight) {
            ok = false;
            continue;
        }
        const int32_t cut = top < 0 ? -top : 0;
        if (cut >= h4 / 4) {
            ok = false;
            continue;
        }
        // A bitmap row has to end on a 4-byte boundary; 52 samples of 3 bytes take 156.
        const int32_t dibPitch = RoundUp4(w4 * 3);
        // Clears what the previous glyph left behind, as the array is reused through the loop.
        dib.assign(size_t(dibPitch) * h4, 0);
        // Shifts the ink half a pen in from the left and top, leaving room for the outer half of
        // the stroke.
        if (!d.face->strokeAndFillGlyph(c, pen / 2 - ox, pen / 2 - tm.ascent + oy, pen, dib.data(), w4, h4,
                                        dibPitch)) {
            ok = false;
            continue;
        }
        Image cell(uint32_t(w4 / 4), uint32_t(h4 / 4 - cut));
        for (int32_t y = cut; y < h4 / 4; ++y)
            for (int32_t x = 0; x < w4 / 4; ++x) {
                uint32_t b = 0, f = 0, s = 0;
                // Averages a 4 x 4 block of samples into one pixel; 12 bytes are four samples of
                // 3. The bytes of a sample are the coverage of background, stroke and fill, in
                // that order.
                for (int32_t sy = 0; sy < 4; ++sy) {
                    const uint8_t* p = dib.data() + size_t(y * 4 + sy) * dibPitch + size_t(x) * 12;
                    for (int32_t sx = 0; sx < 4; ++sx, p += 3) b += p[0], s += p[1], f += p[2];
                }
                cell(uint32_t(x), uint32_t(y - cut)) = ReduceOutlineAtlasPixel(b, f, s, d.outlineStyle);
            }
        const GlyphInfo g{left, top + cut, w4 / 4, h4 / 4 - cut, tm.ascent / 4 - oy / 4 + cut, int32_t(size),
                          gm.cellIncX / 4, ox / 4};
        if (!PexilEngine::GetTexture()->mapOutlineFont(d.atlas, {g.x, g.y, g.width, g.height}, cell)) return false;
        d.glyphs[c] = g;
    }
    return ok;
}

int32_t CFont::maxAtlasHeight() const {
    // Without a device nothing can be made; the usual limit keeps the arithmetic sound.
    constexpr int32_t kUsual = 16384;
    // A missing component, another kind of texture component or one without a device all lead to
    // the usual limit.
    auto* textures = PexilEngine::IsAlive(kTextureSlot) ? dynamic_cast<CTextureD3D11*>(PexilEngine::GetTexture())
                                                         : nullptr;
    const gpu::Device* device = textures ? textures->device() : nullptr;
    return device ? int32_t(std::min<uint32_t>(device->MaxTexture2DSize(), kUsual)) : kUsual;
}

bool CFont::growAtlas(FontData& d) {
    int32_t limit = maxAtlasHeight();
    if (d.refusedAtlasHeight > 0) limit = std::min(limit, d.refusedAtlasHeight - 1);
    // Refuses before anything is touched, so the glyphs already cached stay usable.
    if (d.atlasHeight >= limit) return false;
    const TextureFormat format = d.outline ? TextureFormats::R8G8B8A8_Unorm : TextureFormats::A8_Unorm;
    const int32_t previous = d.atlasHeight;
    // The records hold coordinates in the old atlas and would be wrong for the new, empty one.
    d.glyphs.clear();
    d.penX = d.penY = 0;
    // Grows by half, from 1024 to 1536 for example, but not past the limit.
    d.atlasHeight = std::min(d.atlasHeight + d.atlasHeight / 2, limit);
    d.atlas = DynamicTexture(uint32_t(d.atlasWidth), uint32_t(d.atlasHeight), format);
    if (!d.atlas.isEmpty()) return true;
    // The device would not make the taller atlas: the font goes on with one
    // of the height it had, and that height is its limit from now on.
    d.refusedAtlasHeight = d.atlasHeight;
    // The records are already gone, so the font restarts with an empty atlas of the old height.
    // The false return ends the present caching; later calls fill it again.
    d.atlasHeight = previous;
    d.atlas = DynamicTexture(uint32_t(d.atlasWidth), uint32_t(d.atlasHeight), format);
    return false;
}

// ---------------------------------------------------------------------------
// Drawing.

int32_t CFont::tabWidth(FontData& d, double lineSpacing) {
    // A font whose tab measures nothing steps by one pixel.
    const Rect r = d.outline ? measureTextOutlined(d, u"\t", lineSpacing) : measureText(d, u"\t", lineSpacing);
    // The lower bound matters because walk takes a remainder by this value.
    return std::max(1, r.w);
}

RectF CFont::walk(FontData& d, StringView text, const Vec2& position, const Color& color, double lineSpacing,
                  const GlyphCallback* callback) {
    const int32_t lineHeight = LineHeight(d.outline ? d.metrics.height / 4 : d.metrics.height, lineSpacing);
    // Done for the whole text before the first glyph is drawn, so the atlas cannot grow halfway
    // through the loop. The result is ignored, as a missing glyph is handled below.
    cacheGlyphs(d, text);
    Vec2 pen = position;
    int32_t lines = 1;
    double lineWidth = 0, widest = 0, trailing = 0;
    // A line is counted once something follows the break: "a\n" is one line high and "a\nb" two.
    bool pendingLine = false;
    int32_t tab = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (pendingLine) {
            ++lines;
            pendingLine = false;
        }
        if (c == u'\n') {
            pendingLine = true;
            pen.x = position.x;
            pen.y += lineHeight;
            lineWidth = 0;
        } else if (c == u'\t') {
            if (tab == 0) tab = tabWidth(d, lineSpacing);
            const double from = pen.x - position.x;
            // Moves to the next multiple of the tab width from the line start: with a tab of 40,
            // 50 goes to 80, and so does 40 itself.
            const double to = from - double(int64_t(from) % tab) + tab;
            pen.x = position.x + to;
            lineWidth += to - from;
        } else if (!IsControlCharacter(c)) {
            auto it = d.glyphs.find(c);
            // An uncached character gets an empty record, so it draws nothing and takes no room.
            const GlyphInfo g = it == d.glyphs.end() ? GlyphInfo{} : it->second;
            // Pulls the line's first glyph left by its origin, so the ink begins exactly at the
            // line start. With an origin of 2 the pen goes to -2 and the ink lands on 0.
            if (pen.x == position.x) {
                pen.x -= g.originX;
                lineWidth -= g.originX;
            }
            if (g.bufferSize != 0) {
                GlyphDrawInfo info{{pen.x + g.originX, pen.y + g.offsetY}, position, uint32_t(text.size()),
                                   uint32_t(i), color, c};
                // Runs before the draw, which reads position and colour from info, so changes made
                // there take effect. The pen advances independently of them.
                if (callback) (*callback)(info);
                AtlasRegion(d, g.x, g.y, g.width, g.height).draw(info.position, info.color);
                // The blank behind the ink, taken off so that the width ends at the ink: advance
                // 12, width 8 and origin 1 give 3. Blank characters leave the last value standing.
                trailing = g.advance - g.width - g.originX;
            }
            pen.x += g.advance;
            lineWidth += g.advance;
            widest = std::max(widest, lineWidth - trailing);
            // Skips the update below, which counts the full line width and is meant for tabs.
            continue;
        }
        widest = std::max(widest, lineWidth);
    }
    return {position.x, position.y, widest, double(lines) * lineHeight};
}

RectF CFont::draw(uint32_t id, const String& text, const Vec2& position, const Color& color, double lineSpacing) {
    auto d = data(id);
    if (!d->valid) return {position.x, position.y, 0, 0};
    return walk(*d, text, position, color, lineSpacing, nullptr);
}

void CFont::drawWithGlyphCallback(uint32_t id, const String& text, const Vec2& position, const Color& color,
                                  double lineSpacing, const GlyphCallback& callback) {
    auto d = data(id);
    // Without a callback nothing is drawn at all, not even plainly.
    if (!d->valid || !callback) return;
    walk(*d, text, position, color, lineSpacing, &callback);
}

TextureRect CFont::glyphRegion(uint32_t id, char16_t c) {
    auto d = data(id);
    if (!d->valid) return {};
    cacheGlyphs(*d, StringView(&c, 1));
    if (IsControlCharacter(c)) return AtlasRegion(*d, 0, 0, 0, 0);
    auto it = d->glyphs.find(c);
    if (it == d->glyphs.end()) return AtlasRegion(*d, 0, 0, 0, 0);
    const GlyphInfo& g = it->second;
    if (g.bufferSize != 0) return AtlasRegion(*d, g.x, g.y, g.width, g.height);
    // A blank character yields its advance as width and no height, so a caller placing glyphs can
    // still step over it.
    return AtlasRegion(*d, g.x, g.y, g.advance, 0);
}

// ---------------------------------------------------------------------------
// Measuring.

namespace {

// A visible character's record for measuring: the cached one, else the font's
// metrics (advance and origin divided by 4 for outline fonts).
Measured MeasureGlyph(FontData& d, char16_t c, int32_t pen) {
    Measured m;
    // The cached record is preferred, so measuring agrees with what is drawn. A miss adds no
    // record and needs no atlas.
    if (auto it = d.glyphs.find(c); it != d.glyphs.end()) {
        m.g = it->second;
        m.hasBitmap = m.g.bufferSize != 0;
        return m;
    }
    font::GlyphMetrics gm;
    // Any format would do for the metrics; of the size, just zero, nonzero or error matters.
    const uint32_t size = d.face ? d.face->glyphOutline(c, font::Format::Gray4, &gm, 0, nullptr) : font::kGdiError;
    if (size == font::kGdiError) return m;  // no metrics: takes no room
    m.hasBitmap = size != 0;
    if (d.outline) {
        m.g.originX = gm.originX / 4;
        m.g.advance = gm.cellIncX / 4;
        // The same widening and rounding as the atlas cell, so the width matches before and after
        // caching.
        m.g.width = RoundUp4(int32_t(gm.blackBoxX) + pen) / 4;
    } else {
        m.g.originX = gm.originX;
        m.g.advance = gm.cellIncX;
        m.g.width = int32_t(gm.blackBoxX);
    }
    return m;
}

}  // namespace

// Follows the same line, tab and origin rules as walk, in whole pixels and without drawing; a
// change to one has to be made in the other.
Rect CFont::measureText(FontData& d, StringView text, double lineSpacing) {
    const int32_t lineHeight = LineHeight(d.outline ? d.metrics.height / 4 : d.metrics.height, lineSpacing);
    const int32_t pen = d.outline ? OutlinePen(d) : 0;
    int32_t lines = 1, penX = 0, lineWidth = 0, widest = 0, trailing = 0, tab = 0;
    bool pendingLine = false;
    for (char16_t c : text) {
        if (pendingLine) {
            ++lines;
            pendingLine = false;
        }
        if (c == u'\n') {
            pendingLine = true;
            penX = lineWidth = 0;
        } else if (c == u'\t') {
            if (tab == 0) {
                const Rect space = d.outline ? measureTextOutlined(d, u" ", lineSpacing) : measureText(d, u" ", lineSpacing);
                // A tab is eight spaces wide: a space of 5 gives 40. The measured text holds no
                // tab, so the call goes no deeper, and the minimum of 1 keeps the remainder below
                // from dividing by zero.
                tab = std::max(1, 8 * space.w);
            }
            const int32_t step = tab - penX % tab;
            penX += step;
            lineWidth += step;
        } else if (!IsControlCharacter(c)) {
            const Measured m = MeasureGlyph(d, c, pen);
            const bool cached = d.glyphs.count(c) != 0;
            if (penX == 0 && (cached || m.hasBitmap)) {
                penX -= m.g.originX;
                lineWidth -= m.g.originX;
            }
            penX += m.g.advance;
            lineWidth += m.g.advance;
            if (m.hasBitmap) trailing = m.g.advance - m.g.width - m.g.originX;
            widest = std::max(widest, lineWidth - trailing);
            continue;
        }
        widest = std::max(widest, lineWidth);
    }
    return {0, 0, widest, lines * lineHeight};
}

Rect CFont::measureTextOutlined(FontData& d, StringView text, double lineSpacing) {
    // The records and metrics are those of the 4-times font divided by 4.
    return measureText(d, text, lineSpacing);
}

Rect CFont::region(uint32_t id, const String& text, double lineSpacing) {
    auto d = data(id);
    if (!d->valid) return {};
    return d->outline ? measureTextOutlined(*d, text, lineSpacing) : measureText(*d, text, lineSpacing);
}

int32_t CFont::characterIndexAt(FontData& d, StringView text, double x) {
    const int32_t pen = d.outline ? OutlinePen(d) : 0;
    int32_t count = 0, penX = 0, lineWidth = 0, tab = 0;
    // Stops at the first character that passes x. With advances of 10 and x = 25 the third reaches
    // 30, so count is 3 and the answer 2.
    for (size_t i = 0; i < text.size() && lineWidth <= x; ++i) {
        const char16_t c = text[i];
        ++count;
        // The break itself is counted and ends the search, so a large x in "ab\ncd" gives 3.
        if (c == u'\n') break;
        if (c == u'\t') {
            if (tab == 0) {
                // The spacing affects heights alone, so any value serves for this width.
                const Rect space = d.outline ? measureTextOutlined(d, u" ", 1.0) : measureText(d, u" ", 1.0);
                tab = std::max(1, 8 * space.w);
            }
            const int32_t step = tab - penX % tab;
            penX += step;
            lineWidth += step;
        } else if (!IsControlCharacter(c)) {
            const Measured m = MeasureGlyph(d, c, pen);
            // Matches the first-glyph shift of measureText, so that index and measured width refer
            // to the same left edge.
            if (penX == 0 && (d.glyphs.count(c) || m.hasBitmap)) {
                penX -= m.g.originX;
                lineWidth -= m.g.originX;
            }
            penX += m.g.advance;
            lineWidth += m.g.advance;
        }
    }
    // The character that passed x is taken back off. A negative x never enters the loop, and count
    // is then 0.
    if (lineWidth > x) return count == 0 ? 0 : count - 1;
    return count;
}

int32_t CFont::characterIndexAt(uint32_t id, const String& text, double x) {
    auto d = data(id);
    if (!d->valid) return 0;
    return characterIndexAt(*d, text, x);
}

}  // namespace pex
