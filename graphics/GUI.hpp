#pragma once
// GUI windows: rectangles in the 2D scene with an optional title bar, holding
// widgets (graphics/Widgets.hpp) placed by a flow layout. The GUI component
// (engine slot 38) owns every window under a uint32 id (id 0 is the null
// window) and, once per frame in the overlay step, updates and then draws all
// of them in ascending z-order, above what the application drew.
//
// Every window sees the same mouse state: input is not consumed, so stacked
// windows all react to one click, and a hidden window is still updated (its
// buttons still react). Main thread only.

#include <cstdint>
#include <memory>

#include "core/Color.hpp"
#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/Handle.hpp"
#include "core/Optional.hpp"
#include "core/String.hpp"
#include "graphics/Font.hpp"
#include "graphics/Texture.hpp"

namespace pex {

class IWidget;
class GUIButtonRef;

// The fill of a window or a widget.
struct BackgroundStyle {
    Optional<Texture> texture;
    Optional<Color> color;
    // 0 to 6 (see GUIData::draw); empty means 6, other values draw no texture.
    Optional<int32_t> textureMode;
};

// What a widget's update and draw are given.
struct WidgetContext {
    // Top-left of the widget's margin box in 2D coordinates.
    Point pos;
    // The window's content area.
    Size area;
    bool debugFrames = false;
    bool enabled = true;
};

struct WidgetEntry {
    // The name the widget was added under (may be empty).
    String name;
    // The widget's place inside the widget area (written by the layout).
    Point offset;
    std::shared_ptr<IWidget> widget;
};

// The default GUI font while the GUI component exists, else the null font.
Font DefaultGUIFont();

struct GUIStyle {
    // Top, right, bottom, left: between the window edge and the widget area.
    int32_t padding[4] = {10, 10, 10, 10};
    BackgroundStyle background{none, Color(242, 242, 242, 255), none};
    // The whole window width, paddings included.
    Optional<int32_t> fixedWidth;
    Optional<Color> frameColor = Color(90, 90, 90, 70);
    Optional<ColorF> shadowColor = ColorF(0, 0, 0, 0.6);
    // 0 or less: square corners.
    double cornerRadius = 8.0;
    // The title font; its height sets the title bar's.
    Font font = DefaultGUIFont();
    // Ascending: drawn (and updated) later, so lying on top.
    int32_t zOrder = 0;
    bool hasTitle = false;
    // Dragged by the title bar.
    bool movable = true;
    // Handed to the widgets: disabled widgets ignore the mouse.
    bool enabled = true;
    // False skips drawing only.
    bool visible = true;
    // Widgets outline their margin, padding and content rectangles.
    bool debugFrames = false;
};

// One window.
struct GUIData {
    GUIStyle style;
    Array<WidgetEntry> widgets;
    String title;
    // Set while the title bar is being dragged.
    Optional<Point> dragOffset;
    // Top-left corner in 2D coordinates.
    Point position;
    Point layoutCursor;
    Size contentExtent;

    // Appends the widget and places it after the others.
    void addWidget(const String& name, const std::shared_ptr<IWidget>& widget);
    // Stores the text without its control characters and shows the title bar.
    void setTitle(const String& text);
    void setPosition(const Point& pos) { position = pos; }
    Point getPosition() const { return position; }
    const String& getTitle() const { return title; }
    // (0, 0, 0, 0) without widgets.
    Rect rect() const;
    // (0, 0) without widgets.
    Size contentArea() const;
    // int(font height x 1.3) with a title bar, else 0.
    int32_t titleHeight() const;
    // Places every widget again.
    void layout();
    // Layout, title dragging and clamping, then the widgets.
    void update();
    void draw();

private:
    void place(WidgetEntry& entry);
    void drawBackgroundTexture(const Rect& r) const;
    void drawTitleBar(const Rect& r) const;
    WidgetContext context() const;
    Point widgetOrigin(const WidgetEntry& entry) const;
};

// What the title bar shows of `title` in a bar `width` wide and `barHeight`
// high: the whole title when it fits in width - barHeight, else as many
// characters as fit before "..." and then "...".
String FittedTitle(const Font& font, const String& title, int32_t width, int32_t barHeight);

class IPexilGUI : public IPexilComponent {
public:
    static IPexilGUI* Create();

    // Every id below is a GUI id; 0 is the null window, on which the setters
    // do nothing.
    virtual bool init() = 0;
    virtual void update() = 0;
    virtual void draw() = 0;

    // The operations below have bodies that do nothing (getters give a fresh
    // window's values), so a stand-in of a test need only override what it
    // watches. CGUI overrides them all.
    virtual Font& defaultFont();
    // 0 when the window cannot be made.
    virtual uint32_t create();
    virtual void release(uint32_t id);
    // The first widget, in insertion order, of that type name and entry name.
    virtual std::shared_ptr<IWidget> findWidget(uint32_t id, const String& typeName, const String& name);
    virtual void addWidget(uint32_t id, const String& name, const std::shared_ptr<IWidget>& widget);
    virtual String title(uint32_t id);
    virtual void setTitle(uint32_t id, const String& title);
    virtual Point position(uint32_t id);
    virtual void setPosition(uint32_t id, const Point& pos);
    virtual Rect rect(uint32_t id);
    // Writable.
    virtual GUIStyle& style(uint32_t id);
};

class CGUI : public IPexilGUI {
public:
    CGUI();
    ~CGUI() override;

    bool init() override;
    Font& defaultFont() override { return defaultFont_; }
    void update() override;
    void draw() override;
    uint32_t create() override;
    void release(uint32_t id) override;
    std::shared_ptr<IWidget> findWidget(uint32_t id, const String& typeName, const String& name) override;
    void addWidget(uint32_t id, const String& name, const std::shared_ptr<IWidget>& widget) override;
    String title(uint32_t id) override;
    void setTitle(uint32_t id, const String& title) override;
    Point position(uint32_t id) override;
    void setPosition(uint32_t id, const Point& pos) override;
    Rect rect(uint32_t id) override;
    GUIStyle& style(uint32_t id) override;

    // The window of an id (empty when there is none).
    std::shared_ptr<GUIData> data(uint32_t id) const { return windows_.get(id); }
    const HandleManager<GUIData>& table() const { return windows_; }
    // The windows in the order a frame pass visits them.
    Array<std::shared_ptr<GUIData>> passOrder() const;

private:
    // The writable window of an id; a spare one for an id not in the table,
    // so a stale id cannot reach freed memory.
    GUIData& at(uint32_t id);

    HandleManager<GUIData> windows_{u"GUI"};
    // The ids in the table, in the order they were added (the table itself
    // cannot be walked).
    Array<uint32_t> ids_;
    Font defaultFont_;
    GUIData spare_;
};

// A GUI window handle. Copies share the window; the last one releases it.
class GUI {
public:
    struct Handle {
        static constexpr int32_t kOwnerSlot = 38;
        static void Release(uint32_t id);
    };

    // The null GUI.
    GUI();
    // A new window with a copy of the style (the font shared).
    explicit GUI(const GUIStyle& style);

    uint32_t id() const { return handle_->id(); }
    bool isEmpty() const { return id() == 0; }

    GUIStyle& style() const;
    void add(const String& name, const std::shared_ptr<IWidget>& widget) const;
    // The widget and then a new line.
    void addWithNewLine(const String& name, const std::shared_ptr<IWidget>& widget) const;
    void addWithNewLine(const std::shared_ptr<IWidget>& widget) const;
    std::shared_ptr<IWidget> widget(const String& typeName, const String& name) const;
    // The button of that name, or a detached one (always usable).
    GUIButtonRef button(const String& name) const;
    String title() const;
    void setTitle(const String& text) const;
    Point position() const;
    void setPosition(const Point& pos) const;
    // The window centred on c (halves truncated toward zero).
    void setCenter(const Point& c) const;
    Rect rect() const;
    // Becomes the null GUI.
    void release();

    static Font DefaultFont();

private:
    std::shared_ptr<PexilHandle<Handle>> handle_;
};

}  // namespace pex
