// Text rendered into images on the CPU, from the font's glyph bitmaps: no
// glyph cache and no atlas. The walk is the one of drawing on the screen, in
// integers.
//
// Outline fonts keep two old behaviours here: their tab is a quarter of the
// one used on screen (2 space widths), and a glyph's advance is rounded up
// ((advance + 3) / 4) where the atlas and measuring truncate. Text in images
// and region() therefore differ for them.
#include <algorithm>

#include "graphics/FontComponent.hpp"
#include "image/Image.hpp"

namespace pex {

namespace {

// The part of a w x h box at (left, top) that lies inside the image.
struct Clip {
    // Half-open pixel ranges, x0 to x1 and y0 to y1. When x1 <= x0 or y1 <= y0 the box misses the
    // image, and the drawing loops simply do not run.
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// A box at left -3 with width 10 gives x0 = 0 and x1 = 7 in a wide enough image, so glyph columns
// 3 to 9 are drawn. The right and bottom edges are summed in 64 bits because a position near the
// int32 limit would overflow.
Clip ClipBox(const Image& image, int32_t left, int32_t top, int32_t w, int32_t h) {
    Clip c;
    c.x0 = std::max(0, left);
    c.y0 = std::max(0, top);
    c.x1 = int32_t(std::min<int64_t>(int64_t(left) + w, image.width()));
    c.y1 = int32_t(std::min<int64_t>(int64_t(top) + h, image.height()));
    return c;
}

// Saturates before narrowing, since a plain cast would wrap 256 to 0.
uint8_t Channel(uint64_t v) { return uint8_t(std::min<uint64_t>(v, 255)); }

}  // namespace

// Blends into the existing pixels and keeps their alpha. An invalid font draws nothing and returns
// an empty rectangle at the position.
Rect CFont::paint(uint32_t id, Image& image, const String& text, const Point& position, double lineSpacing,
                  const Color& color) {
    auto d = data(id);
    if (!d->valid) return {position.x, position.y, 0, 0};
    if (d->outline) return paintOutlined(*d, image, text, position, lineSpacing, color, true);
    return paintText(*d, image, text, position, lineSpacing, color, true);
}

// Same walk as paint, but pixels are replaced and coverage goes into alpha. The whole box of a
// glyph is written, so the background inside it is lost too.
Rect CFont::overwrite(uint32_t id, Image& image, const String& text, const Point& position, double lineSpacing,
                      const Color& color) {
    auto d = data(id);
    if (!d->valid) return {position.x, position.y, 0, 0};
    if (d->outline) return paintOutlined(*d, image, text, position, lineSpacing, color, false);
    return paintText(*d, image, text, position, lineSpacing, color, false);
}

// Draws each glyph at one bitmap pixel per image pixel while tracking the pen and the ink width.
// Glyphs outside the image still advance both, so the returned rectangle does not depend on
// clipping.
Rect CFont::paintText(FontData& d, Image& image, StringView text, const Point& position, double lineSpacing,
                      const Color& color, bool blend) {
    const TextMetrics& tm = d.metrics;
    const int32_t lineHeight = int32_t(double(tm.height) * lineSpacing);
    const uint32_t format = d.bitmap ? font::Format::Bitmap : font::Format::Gray8;
    Point pen = position;
    int32_t lineWidth = 0, widest = 0, trailing = 0, lines = 1, tab = 0;
    // A newline counts as a line only once another character follows: "a\n" is one line high,
    // "a\n\n" two. Empty text still returns one line's height.
    bool pendingLine = false;
    for (char16_t c : text) {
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
            // Advances to the next tab stop, measured from the line start: with a tab of 32 and
            // the pen 40 in, the step is 24. A pen already on a stop moves a full tab.
            const int32_t step = tab - (pen.x - position.x) % tab;
            pen.x += step;
            lineWidth += step;
        } else if (!IsControlCharacter(c)) {
            font::GlyphMetrics gm;
            // The first call asks for the byte count and the metrics, the second fills the shared
            // buffer. A glyph without a bitmap, such as a space, has size 0 and skips drawing but
            // still advances the pen below.
            const uint32_t size = d.face->glyphOutline(c, format, &gm, 0, nullptr);
            const bool fetched = size != 0 && size != font::kGdiError && ensureBuffer(size) &&
                                 d.face->glyphOutline(c, format, &gm, uint32_t(glyphBuffer_.size()),
                                                      glyphBuffer_.data()) == size;
            if (fetched) {
                // Removes the left bearing at the line start so that ink begins exactly at
                // position.x. With originX 2 the pen moves 2 left and the bitmap lands on
                // position.x.
                if (pen.x == position.x) {
                    pen.x -= gm.originX;
                    lineWidth -= gm.originX;
                }
                const int32_t w = int32_t(gm.blackBoxX), h = int32_t(gm.blackBoxY);
                // originY is the height of the box's top above the baseline: ascent 16 and originY
                // 12 put the bitmap 4 rows below the pen.
                const int32_t left = pen.x + gm.originX, top = pen.y + tm.ascent - gm.originY;
                const uint32_t pitch = font::RowPitch(gm.blackBoxX, format);
                const Clip box = ClipBox(image, left, top, w, h);
                for (int32_t y = box.y0; y < box.y1; ++y) {
                    // Indexed from the unclipped top, so a glyph starting at -3 reads its row 3
                    // for image row 0.
                    const uint8_t* row = glyphBuffer_.data() + size_t(y - top) * pitch;
                    for (int32_t x = box.x0; x < box.x1; ++x) {
                        const int32_t gx = x - left;
                        // Bits run from the most significant down: column 10 is bit 5 of byte 1.
                        // Grey levels 0 to 64 scale to 0 to 255, so 32 gives 127.
                        const uint32_t coverage = format == font::Format::Bitmap
                                                      ? ((row[gx / 8] >> (7 - gx % 8)) & 1 ? 255 : 0)
                                                      : std::min<uint32_t>(64, row[gx]) * 255 / 64;
                        Color& px = image(uint32_t(x), uint32_t(y));
                        // Zero coverage is written as well, with alpha 0, so where two glyph boxes
                        // overlap the later one wins.
                        if (!blend) {
                            px = Color(color.r, color.g, color.b, uint8_t(coverage * color.a / 255));
                        } else if (coverage > 0) {
                            // f runs from 0 to 65025 (255 x 255), and the weighted sum stays
                            // within 32 bits. Coverage 127 at alpha 255 gives f = 32385, which
                            // turns 0 towards 200 into 99.
                            const uint32_t f = uint32_t(color.a) * coverage;
                            const auto mix = [&](uint8_t old, uint8_t col) {
                                return uint8_t((old * (65025 - f) + col * f) / 65025);
                            };
                            px = Color(mix(px.r, color.r), mix(px.g, color.g), mix(px.b, color.b), px.a);
                        }
                    }
                }
                // The blank to the right of the ink, left out of the width. Advance 10, box 7 and
                // originX 1 give 2; at a line start lineWidth is then 9, and 9 - 2 is the 7 pixels
                // of ink.
                trailing = gm.cellIncX - w - gm.originX;
            }
            pen.x += gm.cellIncX;
            lineWidth += gm.cellIncX;
            widest = std::max(widest, lineWidth - trailing);
            continue;
        }
        // Reached by tabs, newlines and control characters. A tab counts in full, even at the end
        // of the text.
        widest = std::max(widest, lineWidth);
    }
    return {position.x, position.y, widest, lines * lineHeight};
}

// The face's metrics and outlines are four times the image's scale. Each glyph is stroked and
// filled in a temporary bitmap, then every 4 x 4 block is averaged into one image pixel.
Rect CFont::paintOutlined(FontData& d, Image& image, StringView text, const Point& position, double lineSpacing,
                          const Color& color, bool blend) {
    const TextMetrics& tm = d.metrics;
    const OutlineStyle& os = d.outlineStyle;
    const int32_t pen = int32_t(os.thickness * 4);
    // The height is divided as an integer before scaling: 90 becomes 22, and a spacing of 1.5
    // gives 33, not 33.75 truncated from the full value.
    const int32_t lineHeight = int32_t(double(tm.height / 4) * lineSpacing);
    Point at = position;
    int32_t lineWidth = 0, widest = 0, lines = 1, tab = 0;
    bool pendingLine = false, rendered = false;
    Array<uint8_t> dib;
    for (char16_t c : text) {
        if (pendingLine) {
            ++lines;
            pendingLine = false;
        }
        if (c == u'\n') {
            pendingLine = true;
            at.x = position.x;
            at.y += lineHeight;
            lineWidth = 0;
        } else if (c == u'\t') {
            // At least 1, because the next line takes a remainder by it.
            if (tab == 0) tab = std::max(1, tabWidth(d, lineSpacing) / 4);
            const int32_t step = tab - (at.x - position.x) % tab;
            at.x += step;
            lineWidth += step;
        } else if (!IsControlCharacter(c)) {
            font::GlyphMetrics gm;
            const uint32_t size = d.face->glyphOutline(c, font::Format::Gray8, &gm, 0, nullptr);
            // Nothing to draw, but the pen advances. This path truncates: an advance of 30 moves
            // it 7 pixels, where a drawn glyph moves it 8.
            if (size == 0 || size == font::kGdiError) {
                at.x += gm.cellIncX / 4;
                lineWidth += gm.cellIncX / 4;
            } else {
                if (at.x == position.x) {
                    at.x -= gm.originX / 4;
                    lineWidth -= gm.originX / 4;
                }
                // Adds the pen width, then rounds up to a multiple of 4 so that the blocks cover
                // the bitmap exactly: 37 wide with a pen of 8 becomes 48, or 12 image pixels.
                const int32_t w4 = (int32_t(gm.blackBoxX) + pen + 3) & ~3, h4 = (int32_t(gm.blackBoxY) + pen + 3) & ~3;
                const int32_t dibPitch = (w4 * 3 + 3) & ~3;
                // The buffer is reused between glyphs, so it is resized and zeroed for each one.
                dib.assign(size_t(dibPitch) * h4, 0);
                // The pen / 2 offsets leave room for the half of the stroke that falls outside the
                // glyph's box. If this fails the glyph is left out, but its advance still applies.
                if (d.face->strokeAndFillGlyph(c, pen / 2 - gm.originX, pen / 2 - tm.ascent + gm.originY, pen,
                                               dib.data(), w4, h4, dibPitch)) {
                    const int32_t left = gm.originX / 4 + at.x, top = tm.ascent / 4 + at.y - gm.originY / 4;
                    const Clip box = ClipBox(image, left, top, w4 / 4, h4 / 4);
                    for (int32_t y = box.y0; y < box.y1; ++y)
                        for (int32_t x = box.x0; x < box.x1; ++x) {
                            uint32_t sb = 0, sf = 0, ss = 0;
                            for (int32_t sy = 0; sy < 4; ++sy) {
                                // One image pixel spans 4 samples of 3 bytes, hence the 12. Byte 0
                                // is used as the background's share, byte 1 as the outline's and
                                // byte 2 as the fill's.
                                const uint8_t* p =
                                    dib.data() + size_t((y - top) * 4 + sy) * dibPitch + size_t(x - left) * 12;
                                for (int32_t sx = 0; sx < 4; ++sx, p += 3) sb += p[0], ss += p[1], sf += p[2];
                            }
                            // Averages of 16 samples, each 0 to 255. With 4 samples of fill and 12
                            // of background, f is 63 and b is 191.
                            const uint64_t b = sb / 16, f = sf / 16, s = ss / 16;
                            Color& px = image(uint32_t(x), uint32_t(y));
                            const Color& o = os.outlineColor;
                            const Color& fc = os.fillColor;
                            if (!blend) {
                                // Only background here: fully transparent, yet tinted with the
                                // outline colour instead of black.
                                if (b == 255) {
                                    px = Color(uint8_t(color.r * o.r / 255), uint8_t(color.g * o.g / 255),
                                               uint8_t(color.b * o.b / 255), 0);
                                } else {
                                    const auto ch = [&](uint8_t fv, uint8_t ov, uint8_t cv) {
                                        // Fill and outline are weighted by their shares, then
                                        // multiplied by the text colour. Dividing by 65025 removes
                                        // the two extra factors of 255. Alpha takes the same
                                        // route, so the style's alphas count here.
                                        return Channel((f * fv + s * ov) * cv / 65025);
                                    };
                                    px = Color(ch(fc.r, o.r, color.r), ch(fc.g, o.g, color.g),
                                               ch(fc.b, o.b, color.b), ch(fc.a, o.a, color.a));
                                }
                            } else if (b != 255) {
                                // Up to 65025 x 255 x 255: beyond 32 bits.
                                const uint64_t a = (255 - std::min<uint64_t>(b, 255)) * color.a;
                                // 16581375 is 255 cubed. A pixel wholly of white fill under an
                                // opaque text colour has a = 65025 and mix = 255, so a text
                                // channel of 200 comes out as 200. Only color.a sets the opacity
                                // in this branch.
                                const auto ch = [&](uint8_t old, uint8_t ov, uint8_t fv, uint8_t cv) {
                                    const uint64_t mix = (s * ov + f * fv) / 255;
                                    return Channel((old * (65025 - a) * 255 + a * mix * cv) / 16581375);
                                };
                                px = Color(ch(px.r, o.r, fc.r, color.r), ch(px.g, o.g, fc.g, color.g),
                                           ch(px.b, o.b, fc.b, color.b), px.a);
                            }
                        }
                    rendered = true;
                }
                at.x += (gm.cellIncX + 3) / 4;
                lineWidth += (gm.cellIncX + 3) / 4;
            }
            // pen / 4 is the stroke's thickness in image pixels, covering its overhang on both
            // sides. Once a glyph has been drawn, it is added for the rest of the call.
            widest = std::max(widest, rendered ? lineWidth + pen / 4 : lineWidth);
            continue;
        }
        widest = std::max(widest, lineWidth);
    }
    return {position.x, position.y, widest, lines * lineHeight};
}

}  // namespace pex
