/*
 * Queues debug text and draws it on request. Positioned texts last for one draw, while printed
 * text stays until clear or until newer lines push it out. print fills current_, endLine moves it
 * to lines_, and draw shows the newest lines with current_ below them. Each text is drawn in black
 * one pixel down and right, then in white, which gives it a shadow.
 */
#include "graphics/DebugText.hpp"

#include <algorithm>

#include "core/Window.hpp"

namespace pex {

IPexilApplicationUtility* IPexilApplicationUtility::Create() { return new CApplicationUtility(); }

void IPexilApplicationUtility::addPositionedText(const String&, const Vec2&, bool) {}
void IPexilApplicationUtility::print(const String&) {}
void IPexilApplicationUtility::clear() {}

void CApplicationUtility::addPositionedText(const String& text, const Vec2& pos, bool centered) {
    positioned_.push_back(PositionedText{centered, pos, text});
}

void CApplicationUtility::endLine() {
    if (lines_.size() >= kMaxLines) lines_.pop_front();
    lines_.push_back(std::move(current_));
    current_.clear();
}

void CApplicationUtility::print(const String& text) {
    // The wrap limit in UTF-16 units: a width of 640 gives 40, and narrow windows still get 10.
    const size_t limit = size_t(std::max(10, Window::Width() / 16));
    for (char16_t c : text) {
        if (c == u'\n') {
            endLine();
            continue;
        }
        current_.push_back(c);
        if (current_.size() >= limit) endLine();
    }
}

void CApplicationUtility::clear() {
    lines_.clear();
    current_.clear();
}

void CApplicationUtility::draw() {
    const bool anything = !lines_.empty() || !current_.empty() || !positioned_.empty();
    // Made on the first draw that has something to show; fontTried_ keeps a failed font from being
    // requested again on every draw.
    if (font_.id() == 0 && !fontTried_ && anything) {
        font_ = Font(11, u"Meiryo", FontStyle::Regular);
        fontTried_ = true;
    }

    const Color black(0, 0, 0, 255), white(255, 255, 255, 255);
    for (const PositionedText& t : positioned_) {
        const Vec2 shadow{t.pos.x + 1, t.pos.y + 1};
        if (t.centered) {
            font_.drawCentered(t.text, shadow, black, 1.0);
            font_.drawCentered(t.text, t.pos, white, 1.0);
        } else {
            font_.draw(t.text, shadow, black, 1.0);
            font_.draw(t.text, t.pos, white, 1.0);
        }
    }
    positioned_.clear();

    joined_.clear();
    const int32_t h = font_.height();
    // A window height of 480 and a font height of 18 give 450 / 18 = 25 lines.
    int32_t visible = h > 0 ? (Window::Height() - 30) / h : 0;
    if (visible <= 5) visible = 5;
    const size_t shown = std::min(lines_.size(), size_t(visible));
    // Starts at the oldest line that fits: with 40 lines and 25 shown, at index 15.
    for (size_t i = lines_.size() - shown; i < lines_.size(); ++i) {
        joined_ += lines_[i];
        joined_.push_back(u'\n');
    }
    joined_ += current_;

    if (!joined_.empty()) {
        font_.draw(joined_, {11, 11}, black, 1.0);
        font_.draw(joined_, {10, 10}, white, 1.0);
    }
}

}  // namespace pex
