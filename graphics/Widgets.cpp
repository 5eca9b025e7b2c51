/*
 * Measures, lays out, updates and draws the text, button and row-end widgets of a GUI. LayoutBoxes
 * turns a style, a position and a content size into three nested boxes; size() asks for them at
 * the origin to report the margin box, while update and draw ask again at the context's position,
 * so hit tests and drawing use the same rectangle. A button's update stores the pressed state and
 * the highlight level that its draw reads, so update has to come before draw in a frame. Nothing
 * measured is kept: a change of text or style counts from the next call.
 */
#include "graphics/Widgets.hpp"

#include <algorithm>

#include "core/Key.hpp"
#include "core/Mouse.hpp"
#include "graphics/Renderer2D.hpp"
#include "graphics/RoundRect.hpp"
#include "graphics/Shapes2D.hpp"

namespace pex {

namespace {

constexpr int32_t kTop = 0, kRight = 1, kBottom = 2, kLeft = 3;
constexpr Key kLeftButton{0, 0, 1};
constexpr Color kBlack(0, 0, 0, 255);

// The text's size: widest line x all lines.
Size TextSize(const Font& font, const String& text) {
    const Rect r = font.region(text, {}, 1.0);
    return {r.w, r.h};
}

void DrawDebugFrames(const WidgetBoxes& boxes) {
    boxes.margin.drawFrame(1, 0, Color(255, 0, 0, 255));
    boxes.padding.drawFrame(1, 0, Color(0, 127, 0, 255));
    boxes.content.drawFrame(1, 0, Color(0, 0, 127, 255));
}

RoundRect FaceOf(const Rect& f) { return RoundRect{double(f.x), double(f.y), double(f.w), double(f.h), 7.0}; }

}  // namespace

WidgetBoxes LayoutBoxes(const WidgetStyle& style, const Point& pos, const Size& content) {
    const int32_t* m = style.margin;
    // Clamping the padding keeps the padding box at least as large as the content box. Margins
    // stay raw, so a negative one can place the content outside the margin box.
    const int32_t pt = std::max(0, style.padding[kTop]), pr = std::max(0, style.padding[kRight]),
                  pb = std::max(0, style.padding[kBottom]), pl = std::max(0, style.padding[kLeft]);
    WidgetBoxes b;
    // With margins of 5, paddings of 2 and content of 100 x 20 at (10, 10), the content starts at
    // (17, 17), the padding box is 104 x 24 at (15, 15) and the margin box is 114 x 34 at (10,
    // 10).
    b.content = {pos.x + m[kLeft] + pl, pos.y + m[kTop] + pt, content.x, content.y};
    b.padding = {pos.x + m[kLeft], pos.y + m[kTop], content.x + pl + pr, content.y + pt + pb};
    b.margin = {pos.x, pos.y, b.padding.w + m[kLeft] + m[kRight], b.padding.h + m[kTop] + m[kBottom]};
    return b;
}

// ---------------------------------------------------------------------------

std::shared_ptr<GUIText> GUIText::Create(const String& text, const WidgetStyle& style) {
    return std::make_shared<GUIText>(text, style);
}

const String& GUIText::typeName() const {
    static const String name = u"Text";
    return name;
}

Size GUIText::contentSize() const {
    const Size t = TextSize(style.font, text);
    // A fixed width replaces the measured width alone; the height still comes from the text.
    return {style.fixedWidth ? *style.fixedWidth : t.x, t.y};
}

Size GUIText::size() const {
    const Rect m = LayoutBoxes(style, {}, contentSize()).margin;
    return {m.w, m.h};
}

void GUIText::draw(const WidgetContext& context) const {
    // The measured width is needed here even with a fixed width, because the alignment depends on
    // the difference between the two.
    const Size t = TextSize(style.font, text);
    const WidgetBoxes boxes = LayoutBoxes(style, context.pos, {style.fixedWidth ? *style.fixedWidth : t.x, t.y});
    const Rect& r = boxes.content;
    if (style.background.color) r.draw(*style.background.color);

    const int32_t alignment = style.alignment.value_or(0);
    // Text 60 wide in a fixed width of 100 moves by 20 when centred and by 40 when right-aligned.
    // Without a fixed width the difference is 0, so alignment changes nothing; text wider than the
    // box gets a negative offset and sticks out on the left.
    const int32_t offset = alignment == 2 ? (r.w - t.x) / 2 : alignment == 1 ? r.w - t.x : 0;
    style.font.draw(text, Vec2{double(r.x + offset), double(r.y)}, style.textColor.value_or(kBlack), 1.0);

    if (context.debugFrames) DrawDebugFrames(boxes);
}

// ---------------------------------------------------------------------------

std::shared_ptr<GUIButton> GUIButton::Create(const String& text, const WidgetStyle& style) {
    return std::make_shared<GUIButton>(text, style);
}

const String& GUIButton::typeName() const {
    static const String name = u"Button";
    return name;
}

Size GUIButton::contentSize() const {
    const Size t = TextSize(style.font, text);
    // A line height of 20 and text 60 wide give a face 110 wide. A fixed width replaces the whole
    // sum, side room included.
    const int32_t w = style.fixedWidth ? *style.fixedWidth : int32_t(style.font.height() * 2.5 + t.x);
    return {w, int32_t(t.y * 1.2)};
}

Size GUIButton::size() const {
    const Rect m = LayoutBoxes(style, {}, contentSize()).margin;
    return {m.w, m.h};
}

void GUIButton::update(const WidgetContext& context) {
    const Rect f = LayoutBoxes(style, context.pos, contentSize()).content;
    const bool active = context.enabled && enabled;

    mouseOver = active && f.mouseOver();
    // Computed before pressed is updated below: the release that ends a press also clears pressed,
    // and the click would be lost in the other order.
    pushed = active && pressed && f.leftReleased();
    if (enabled && f.leftClicked()) {
        pressed = true;
    } else if (!active || !kLeftButton.pressed()) {
        // While the key is held, pressed survives the cursor leaving the face, so the user can
        // move back and still complete the click.
        pressed = false;
    }

    // The steps count calls of update, not time. Holding the button on the face climbs from 0 to 1
    // in four calls; hovering climbs slowly to 0.2 and cuts any higher level to 0.2 at once; a
    // press dragged off the face settles at 0.4; otherwise the level fades to 0. Each branch keeps
    // it within 0 to 1, which the colour formulas in draw rely on.
    if (!active) {
        highlight = 0;
    } else if (pressed && f.leftPressed()) {
        highlight = std::min(1.0, highlight + 0.25);
    } else if (mouseOver) {
        highlight = std::min(0.2, highlight + 0.04);
    } else if (pressed) {
        highlight = std::max(0.4, highlight - 0.1);
    } else {
        highlight = std::max(0.0, highlight - 0.08);
    }
}

void GUIButton::draw(const WidgetContext& context) const {
    const WidgetBoxes boxes = LayoutBoxes(style, context.pos, contentSize());
    const Rect& f = boxes.content;
    const Size t = TextSize(style.font, text);
    const Vec2 textAt{double(f.x + (f.w - t.x) / 2), double(f.y + (f.h - t.y) / 2)};
    const double h = highlight;

    // This tests the button's own flag, not the context's: a button in a disabled context keeps
    // its normal colours, with the highlight that update has set to 0.
    if (enabled) {
        if (!pressed)
            RectF{f.x + 1.0, double(f.y), f.w - 2.0, double(f.h)}.drawShadow(Vec2{0, 3.2}, 7.0, -2.0, ColorF(0, 0, 0, 0.5));
        // The face goes from white at level 0 to (0.4, 0.7, 0.95) at level 1. The shadow is drawn
        // earlier so that the face covers its middle.
        FaceOf(f).draw(Color(ColorF(1 - 0.6 * h, 1 - 0.3 * h, 1 - 0.05 * h, 1)));
        FaceOf(f).drawFrame(0.5, 0.5, Color(ColorF(0.66 - 0.15 * h, 0.66 + 0.15 * h, 0.66 + 0.3 * h, 1)));
        style.font.draw(text, textAt, style.textColor.value_or(kBlack), 1.0);
    } else {
        FaceOf(f).draw(Color(255, 255, 255, 255));
        FaceOf(f).drawFrame(0.5, 0.5, Color(192, 192, 192, 255));
        style.font.draw(text, textAt, Color(216, 216, 216, 255), 1.0);
    }

    if (context.debugFrames) DrawDebugFrames(boxes);
}

// ---------------------------------------------------------------------------

const String& GUINewLine::typeName() const {
    static const String name = u"NewLine";
    return name;
}

Size GUINewLine::size() const { return {0, style.font.height()}; }

// ---------------------------------------------------------------------------

namespace {
// Replaces a null pointer before the constructor below binds references through it.
std::shared_ptr<GUIButton> OrDetached(std::shared_ptr<GUIButton> button) {
    return button ? std::move(button) : std::make_shared<GUIButton>(String(), WidgetStyle());
}
}  // namespace

// The references bind to members of the widget that button points to, so button must stay declared
// before them: members are initialised in declaration order. Sharing ownership keeps the
// references valid after the GUI has dropped the widget.
GUIButtonRef::GUIButtonRef(std::shared_ptr<GUIButton> b)
    : button(OrDetached(std::move(b))), enabled(button->enabled), text(button->text), style(button->style) {}

}  // namespace pex
