#pragma once
// The cursor component (engine slot 39): what the mouse cursor looks like over
// the main window's client area (the system arrow, the system hand, or a
// texture drawn by the engine at the mouse position with the system cursor
// hidden), and moving the cursor.
//
// applyStyle runs on the window thread when the cursor is over the client
// area; everything else runs on the main thread. The style number is the one
// value both threads read, so it is kept atomic; the texture and hot spot are
// read on the main thread only.

#include <atomic>
#include <cstdint>

#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "graphics/Texture.hpp"

namespace pex {

struct CursorStyle {
    static constexpr int32_t kArrow = 0;
    static constexpr int32_t kHand = 1;
    static constexpr int32_t kTexture = 2;

    int32_t style = kArrow;
    // Drawn for kTexture.
    TextureRect texture;
    // The pixel of the texture that sits at the mouse position.
    Point hotSpot;
};

class IPexilCursor : public IPexilComponent {
public:
    static IPexilCursor* Create();

    virtual bool init() = 0;
    // Window thread: the cursor is over the client area; set its shape.
    virtual void applyStyle() = 0;
    // The texture cursor at the mouse position (texture style only).
    virtual void draw() = 0;

    // The operations below have bodies that do nothing (the style is a fresh
    // one), so a stand-in of a test need only override what it watches.
    // Moves the cursor to a point of the client area (client pixels, no cursor
    // transform), only while the main window has the focus.
    virtual void setPosition(const Point& pos);
    // The style in force; change it with setStyle.
    virtual const CursorStyle& style() const;
    virtual void setStyle(const CursorStyle& style);
};

class CCursor : public IPexilCursor {
public:
    CCursor() = default;
    ~CCursor() override = default;

    bool init() override;
    void setPosition(const Point& pos) override;
    const CursorStyle& style() const override { return style_; }
    void setStyle(const CursorStyle& style) override;
    void applyStyle() override;
    void draw() override;

private:
    CursorStyle style_;
    std::atomic<int32_t> styleNumber_{CursorStyle::kArrow};
    std::atomic<void*> arrow_{nullptr};
    std::atomic<void*> hand_{nullptr};
};

}  // namespace pex
