/*
 * The style is held twice: whole for draw, and as a bare number for applyStyle on the other
 * thread. setStyle writes both, and the new look shows at the next applyStyle or draw. init has to
 * run first to create the two system shapes.
 */
#include "graphics/Cursor.hpp"

#include "core/Mouse.hpp"
#include "core/Window.hpp"
#include "platform/window/SystemCursor.hpp"

namespace pex {

IPexilCursor* IPexilCursor::Create() { return new CCursor(); }

void IPexilCursor::setPosition(const Point&) {}
const CursorStyle& IPexilCursor::style() const {
    static const CursorStyle fresh;
    return fresh;
}
void IPexilCursor::setStyle(const CursorStyle&) {}

bool CCursor::init() {
    arrow_ = platform::CreateSystemCursor(platform::SystemCursorShape::Arrow);
    hand_ = platform::CreateSystemCursor(platform::SystemCursorShape::Hand);
    return true;
}

void CCursor::setPosition(const Point& pos) {
    if (!Window::IsFocused()) return;
    platform::WarpCursorInMainWindow(pos.x, pos.y);
}

void CCursor::setStyle(const CursorStyle& style) {
    style_ = style;
    styleNumber_.store(style.style);
}

void CCursor::applyStyle() {
    switch (styleNumber_.load()) {
        case CursorStyle::kArrow: platform::ShowSystemCursor(arrow_.load()); break;
        case CursorStyle::kHand: platform::ShowSystemCursor(hand_.load()); break;
        // The texture style lands here too, so the system cursor does not cover the texture that
        // draw puts down.
        default: platform::HideSystemCursor(); break;
    }
}

void CCursor::draw() {
    if (style_.style != CursorStyle::kTexture) return;
    const Point mouse = Mouse::Position();
    // Widened before subtracting so that extreme coordinates cannot overflow: mouse x 100 with hot
    // spot 8 draws at 92.
    style_.texture.draw({double(int64_t(mouse.x) - style_.hotSpot.x), double(int64_t(mouse.y) - style_.hotSpot.y)},
                        Color(255, 255, 255, 255));
}

}  // namespace pex
