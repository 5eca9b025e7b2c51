#pragma once
// The debug text overlay (engine slot 49): printed text that scrolls like a
// console in the top-left corner of the window, and texts put at given
// positions for one frame. Drawn once per frame on top of everything. Main
// thread only.

#include <cstdint>
#include <deque>

#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/String.hpp"
#include "graphics/Font.hpp"

namespace pex {

struct PositionedText {
    bool centered = false;
    Vec2 pos;
    String text;
};

class IPexilApplicationUtility : public IPexilComponent {
public:
    static IPexilApplicationUtility* Create();

    virtual void draw() = 0;

    // The operations below have bodies that do nothing, so a stand-in of a
    // test need only override what it watches.
    // Drawn by the next draw only.
    virtual void addPositionedText(const String& text, const Vec2& pos, bool centered);
    virtual void print(const String& text);
    // Empties the printed lines and the current line (positioned texts stay).
    virtual void clear();
};

class CApplicationUtility : public IPexilApplicationUtility {
public:
    static constexpr size_t kMaxLines = 100;

    void addPositionedText(const String& text, const Vec2& pos, bool centered) override;
    // Breaks lines at '\n' and after max(10, client width / 16) characters.
    void print(const String& text) override;
    void draw() override;
    void clear() override;

    const std::deque<String>& lines() const { return lines_; }
    const String& currentLine() const { return current_; }
    // The console text of the last draw.
    const String& joinedText() const { return joined_; }
    const Font& font() const { return font_; }

private:
    void endLine();

    std::deque<String> lines_;
    Array<PositionedText> positioned_;
    String current_;
    String joined_;
    Font font_;
    // Set once the overlay font has been asked for, so a font that cannot be
    // made is not asked for again every frame.
    bool fontTried_ = false;
};

}  // namespace pex
