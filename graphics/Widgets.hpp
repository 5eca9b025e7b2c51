#pragma once
// The widgets of GUI windows: a text, a push button, and the end of a layout
// row. Each reports its size to the window's flow layout and is updated and
// drawn once per frame at the place the layout gave it. A widget is found
// again by its type name and the name it was added under.

#include <cstdint>
#include <memory>

#include "core/Color.hpp"
#include "core/Geometry.hpp"
#include "core/Optional.hpp"
#include "core/String.hpp"
#include "graphics/Font.hpp"
#include "graphics/GUI.hpp"

namespace pex {

struct WidgetStyle {
    // Top, right, bottom, left; negative values count as 0.
    int32_t padding[4] = {0, 0, 0, 0};
    // Top, right, bottom, left; taken as given, negative too.
    int32_t margin[4] = {5, 5, 5, 5};
    // Texts only: 1 right, 2 centre, anything else left.
    Optional<int32_t> alignment;
    // Texts use only its colour.
    BackgroundStyle background;
    // Content width instead of the measured one.
    Optional<int32_t> fixedWidth;
    // Empty: opaque black.
    Optional<Color> textColor;
    Font font = DefaultGUIFont();
};

// The three boxes of a widget whose margin box starts at pos.
struct WidgetBoxes {
    Rect margin, padding, content;
};
WidgetBoxes LayoutBoxes(const WidgetStyle& style, const Point& pos, const Size& content);

class IWidget {
public:
    explicit IWidget(const WidgetStyle& style) : style(style) {}
    virtual ~IWidget() = default;

    virtual const String& typeName() const = 0;
    virtual Size size() const = 0;
    virtual bool newLineBefore() const { return false; }
    virtual bool newLineAfter() const { return false; }
    virtual void update(const WidgetContext& context) = 0;
    virtual void draw(const WidgetContext& context) const = 0;

    WidgetStyle style;
};

class GUIText final : public IWidget {
public:
    GUIText(const String& text, const WidgetStyle& style) : IWidget(style), text(text) {}
    static std::shared_ptr<GUIText> Create(const String& text, const WidgetStyle& style = WidgetStyle());

    const String& typeName() const override;
    // The margin box.
    Size size() const override;
    void update(const WidgetContext&) override {}
    void draw(const WidgetContext& context) const override;

    Size contentSize() const;

    String text;
};

class GUIButton final : public IWidget {
public:
    GUIButton(const String& text, const WidgetStyle& style) : IWidget(style), text(text) {}
    static std::shared_ptr<GUIButton> Create(const String& text, const WidgetStyle& style = WidgetStyle());

    const String& typeName() const override;
    // The margin box.
    Size size() const override;
    void update(const WidgetContext& context) override;
    void draw(const WidgetContext& context) const override;

    // The face.
    Size contentSize() const;

    // 0 to 1: the hover and press animation level.
    double highlight = 0;
    // The left button went down on the face and has not been released.
    bool pressed = false;
    bool mouseOver = false;
    // Clicked (pressed and released on the face) in this frame.
    bool pushed = false;
    bool enabled = true;
    String text;
};

class GUINewLine final : public IWidget {
public:
    explicit GUINewLine(const WidgetStyle& style = WidgetStyle()) : IWidget(style) {}

    const String& typeName() const override;
    // (0, height of the style font): an empty row is one line high.
    Size size() const override;
    bool newLineAfter() const override { return true; }
    void update(const WidgetContext&) override {}
    void draw(const WidgetContext&) const override {}
};

// A button of a GUI, or a detached default button when the GUI has none of
// that name, so the reference is always usable.
class GUIButtonRef {
public:
    explicit GUIButtonRef(std::shared_ptr<GUIButton> button);

    bool pushed() const { return button->pushed; }

    std::shared_ptr<GUIButton> button;
    bool& enabled;
    String& text;
    WidgetStyle& style;
};

}  // namespace pex
