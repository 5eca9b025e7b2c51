/*
 * Keeps a table of windows by id and runs them through two passes, update and then draw, both in
 * z-order. A GUI handle holds just an id and forwards its calls to the component, which looks up
 * the window and lets it do the work. A window's update lays its widgets out again, moves it with
 * the mouse and hands the widgets their origins; draw reuses the offsets and extent left by that
 * layout. An id missing from the table yields empty values, or a spare window where a reference is
 * due.
 */
#include "graphics/GUI.hpp"

#include <algorithm>
#include <new>

#include "core/Key.hpp"
#include "core/Logger.hpp"
#include "core/Mouse.hpp"
#include "core/Profiler.hpp"
#include "core/Window.hpp"
#include "graphics/Renderer2D.hpp"
#include "graphics/RoundRect.hpp"
#include "graphics/Shapes2D.hpp"
#include "graphics/Widgets.hpp"

namespace pex {

namespace {

// Has to equal GUI::Handle::kOwnerSlot, since both name the component's engine slot.
constexpr int32_t kGUISlot = 38;
// Indices into GUIStyle::padding, whose order is top, right, bottom, left.
constexpr int32_t kTop = 0, kRight = 1, kBottom = 2, kLeft = 3;
constexpr Key kLeftButton{0, 0, 1};

IPexilGUI* Component() { return PexilEngine::GetGUI(); }

}  // namespace

// GUIStyle calls this from a member initialiser, so it also runs for styles built before the
// component is up; the check keeps Component() from being used then.
Font DefaultGUIFont() { return PexilEngine::IsAlive(kGUISlot) ? Component()->defaultFont() : Font(); }

// ---------------------------------------------------------------------------
// Windows

int32_t GUIData::titleHeight() const { return style.hasTitle ? int32_t(style.font.height() * 1.3) : 0; }

// With 200 x 50 of content, paddings of 10 and a title font 15 high, the bar is int(19.5) = 19 and
// the window 220 x 89. A fixed width replaces the computed one and is not widened for content that
// is larger.
Rect GUIData::rect() const {
    if (widgets.empty()) return {};
    const int32_t w = style.fixedWidth ? *style.fixedWidth
                                       : contentExtent.x + style.padding[kLeft] + style.padding[kRight];
    const int32_t h = contentExtent.y + style.padding[kTop] + style.padding[kBottom] + titleHeight();
    return {position.x, position.y, w, h};
}

// Negative side paddings count as 0 here, so the area is not wider than the window. A fixed width
// of 300 with paddings of 10 leaves 280; the height still follows the content.
Size GUIData::contentArea() const {
    if (widgets.empty()) return {};
    if (style.fixedWidth) {
        return {*style.fixedWidth - std::max(0, style.padding[kRight]) - std::max(0, style.padding[kLeft]),
                contentExtent.y};
    }
    return contentExtent;
}

// Widgets run left to right with their tops aligned. Sizes 50 x 20 and 30 x 40 get offsets (0, 0)
// and (50, 0) and an extent of 80 x 40, so a new line then starts at (0, 40). Rows are not wrapped
// at a fixed width.
void GUIData::place(WidgetEntry& entry) {
    if (entry.widget->newLineBefore()) layoutCursor = {0, contentExtent.y};
    entry.offset = layoutCursor;
    const Size s = entry.widget->size();
    contentExtent.x = std::max(contentExtent.x, layoutCursor.x + s.x);
    contentExtent.y = std::max(contentExtent.y, layoutCursor.y + s.y);
    layoutCursor.x += s.x;
    if (entry.widget->newLineAfter()) layoutCursor = {0, contentExtent.y};
}

// Starts from nothing each time, because a widget's size or line-break answers may have changed
// since the last pass.
void GUIData::layout() {
    layoutCursor = {};
    contentExtent = {};
    for (WidgetEntry& entry : widgets) place(entry);
}

void GUIData::addWidget(const String& name, const std::shared_ptr<IWidget>& widget) {
    if (!widget) return;
    widgets.push_back(WidgetEntry{name, {}, widget});
    // Placing at once keeps rect() right before the next update, for instance when the caller
    // centres the window straight after filling it.
    place(widgets.back());
}

void GUIData::setTitle(const String& text) {
    title = text.removedIf([](char16_t c) { return IsControlCharacter(c); });
    style.hasTitle = true;
}

// The position stays zero here; the update and draw loops fill it in before every widget call.
WidgetContext GUIData::context() const {
    return WidgetContext{{}, contentArea(), style.debugFrames, style.enabled};
}

Point GUIData::widgetOrigin(const WidgetEntry& entry) const {
    return {position.x + style.padding[kLeft] + entry.offset.x,
            position.y + style.padding[kTop] + titleHeight() + entry.offset.y};
}

void GUIData::update() {
    // Comes first, since the clamping and title hit test below need the current size.
    layout();

    if (style.movable && style.hasTitle) {
        // The release is tested before the move, so the window stays put in the frame where the
        // button goes up.
        if (kLeftButton.up()) dragOffset.reset();
        if (dragOffset) {
            const Point mouse = Mouse::Position();
            position = {mouse.x - dragOffset->x, mouse.y - dragOffset->y};
        }
        Rect r = rect();
        // The lower bound is applied last, so a window wider than the screen is held at x = 0.
        // Vertically the title bar's height is the limit: the body may hang off the bottom while
        // the bar stays within reach.
        position.x = std::min(position.x, Window::Width() - r.w);
        position.y = std::min(position.y, Window::Height() - titleHeight());
        position.x = std::max(0, position.x);
        position.y = std::max(0, position.y);

        // The clamping may have moved the window, so the hit test needs a fresh rectangle.
        r = rect();
        if (Rect{r.x, r.y, r.w, titleHeight()}.leftClicked()) {
            const Point mouse = Mouse::Position();
            // The grab point relative to the corner. Subtracting it from the mouse position in
            // later updates keeps the same spot of the bar under the pointer.
            dragOffset = Point{mouse.x - r.x, mouse.y - r.y};
        }
    }

    // By index, holding each widget: a widget may add to this window.
    WidgetContext ctx = context();
    for (size_t i = 0; i < widgets.size(); ++i) {
        const std::shared_ptr<IWidget> widget = widgets[i].widget;
        // The origin is read afresh from the window, while the area in ctx keeps its value from
        // before the loop even if a widget adds others.
        ctx.pos = widgetOrigin(widgets[i]);
        widget->update(ctx);
    }
}

void GUIData::drawBackgroundTexture(const Rect& r) const {
    const Texture& texture = *style.background.texture;
    // Mode 0 crops to the window; 1 stretches the width and crops the height, 2 the reverse; 3
    // stretches both. Modes 4 to 6 use map() over the window's width, its height or both. In mode
    // 1 a texture 100 wide is scaled by 2.2 for a window 220 wide.
    const int32_t mode = style.background.textureMode.value_or(6);
    const int32_t tw = texture.width(), th = texture.height();
    const Vec2 at{double(r.x), double(r.y)};
    const Color white(255, 255, 255, 255);
    switch (mode) {
        case 0: texture.region(0, 0, std::min(r.w, tw), std::min(r.h, th)).draw(at, white); break;
        case 1: texture.region(0, 0, tw, std::min(r.h, th)).scale(double(r.w) / tw, 1.0).draw(at, white); break;
        case 2: texture.region(0, 0, std::min(r.w, tw), th).scale(1.0, double(r.h) / th).draw(at, white); break;
        case 3: texture.resize({double(r.w), double(r.h)}).draw(at, white); break;
        case 4: texture.map(r.w, std::min(r.h, th)).draw(at, white); break;
        case 5: texture.map(std::min(r.w, tw), r.h).draw(at, white); break;
        case 6: texture.map(r.w, r.h).draw(at, white); break;
        default: break;
    }
}

String FittedTitle(const Font& font, const String& title, int32_t width, int32_t barHeight) {
    // One bar height of the width is kept free. For a width of 220 and a bar of 19 the title may
    // take 201 pixels.
    if (font.region(title).w <= width - barHeight) return title;
    const String ellipsis = u"...";
    // With an ellipsis 12 wide, 189 of those 201 pixels are left for characters. A negative
    // remainder gives index 0, and the ellipsis then stands alone.
    const int32_t n = font.characterIndexAt(title, double(width) - font.region(ellipsis).w - barHeight);
    if (n <= 0) return ellipsis;
    return String(title.substr(0, std::min<size_t>(size_t(n), title.size()))) + ellipsis;
}

void GUIData::drawTitleBar(const Rect& r) const {
    const int32_t h = titleHeight();
    const Color fill(226, 226, 226, 255);
    if (style.cornerRadius > 0) {
        RoundRect{double(r.x), double(r.y), double(r.w), double(h), style.cornerRadius}.drawTopRounded(fill);
    } else {
        Rect{r.x, r.y, r.w, h}.draw(fill);
    }

    const Color clear(0, 0, 0, 0), shade(0, 0, 0, 16);
    // Starts 7 pixels down, so the top rows keep the flat fill and the faint shade builds up below
    // them.
    Rect{r.x, r.y + 7, r.w, h - 7}.draw(clear, clear, shade, shade);

    style.font.drawCentered(FittedTitle(style.font, title, r.w, h),
                            Vec2{double(r.x + r.w / 2), double(r.y + h / 2)}, Color(0, 0, 0, 255));

    // The halves put the line through the pixel centres of the bar's last row: a bar at y = 100
    // and 19 high gets y = 118.5.
    const double y = r.y + h - 1 + 0.5;
    Line{{r.x + r.w - 1 + 0.5, y}, {r.x + 0.5, y}}.draw(Color(160, 160, 160, 255));
}

void GUIData::draw() {
    if (widgets.empty() || !style.visible) return;

    // What follows is painted back to front: shadow, colour, texture, frame, title bar, widgets.
    // Changing the order would let a later part cover an earlier one differently.
    const Rect r = rect();
    if (style.shadowColor) Rect{r.x, r.y + 2, r.w + 1, r.h - 1}.drawShadow(Vec2{0, 5}, 20.0, 2.0, *style.shadowColor);

    if (style.background.color && style.background.color->a != 0) {
        if (style.cornerRadius > 0) {
            RoundRect{double(r.x), double(r.y), double(r.w), double(r.h), style.cornerRadius}.draw(
                *style.background.color);
        } else {
            r.draw(*style.background.color);
        }
    }

    if (style.background.texture) drawBackgroundTexture(r);

    if (style.frameColor) {
        if (style.cornerRadius > 0) {
            RoundRect{double(r.x), double(r.y), double(r.w), double(r.h), style.cornerRadius}.drawFrame(
                0, 1, *style.frameColor);
        } else {
            r.drawFrame(0, 1, *style.frameColor);
        }
    }

    if (style.hasTitle) drawTitleBar(r);

    WidgetContext ctx = context();
    for (size_t i = 0; i < widgets.size(); ++i) {
        const std::shared_ptr<IWidget> widget = widgets[i].widget;
        ctx.pos = widgetOrigin(widgets[i]);
        widget->draw(ctx);
    }
}

// ---------------------------------------------------------------------------
// The component

IPexilGUI* IPexilGUI::Create() { return new CGUI(); }

Font& IPexilGUI::defaultFont() {
    // A function static gives the returned reference something lasting to point at; callers share
    // this one object.
    static Font null;
    return null;
}
uint32_t IPexilGUI::create() { return 0; }
void IPexilGUI::release(uint32_t) {}
std::shared_ptr<IWidget> IPexilGUI::findWidget(uint32_t, const String&, const String&) { return nullptr; }
void IPexilGUI::addWidget(uint32_t, const String&, const std::shared_ptr<IWidget>&) {}
String IPexilGUI::title(uint32_t) { return {}; }
void IPexilGUI::setTitle(uint32_t, const String&) {}
Point IPexilGUI::position(uint32_t) { return {}; }
void IPexilGUI::setPosition(uint32_t, const Point&) {}
Rect IPexilGUI::rect(uint32_t) { return {}; }
GUIStyle& IPexilGUI::style(uint32_t) {
    static GUIStyle scratch;
    return scratch;
}

CGUI::CGUI() = default;

CGUI::~CGUI() {
    defaultFont_ = Font();
    windows_.clear();
    ids_.clear();
}

bool CGUI::init() {
    // Set before the null window is made, because that window's style asks DefaultGUIFont() for
    // its font.
    defaultFont_ = Font(11, u"M+ 1p medium", FontStyle::Regular);
    std::shared_ptr<GUIData> null(new (std::nothrow) GUIData());
    if (!null) {
        Logger::WriteLiteral(LogLevel::fail, u"CGUI: Null GUI の作成に失敗しました。");
        return false;
    }
    windows_.setNullData(std::move(null));
    // Puts the null window in the passes too; the search stops a repeated init from listing it
    // twice.
    if (std::find(ids_.begin(), ids_.end(), 0u) == ids_.end()) ids_.insert(ids_.begin(), 0u);
    return true;
}

Array<std::shared_ptr<GUIData>> CGUI::passOrder() const {
    Array<std::shared_ptr<GUIData>> windows;
    windows.reserve(ids_.size());
    for (uint32_t id : ids_) {
        if (auto data = windows_.get(id)) windows.push_back(std::move(data));
    }
    // The stable sort keeps creation order among equal values: windows 0, 1, 2 with z-orders 0, 5,
    // 0 are visited as 0, 2, 1.
    std::stable_sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) {
        return a->style.zOrder < b->style.zOrder;
    });
    return windows;
}

void CGUI::update() {
    // The copies keep every window alive for the whole pass, so a widget may
    // release a GUI meanwhile.
    for (const auto& window : passOrder()) window->update();
}

void CGUI::draw() {
    // The order is taken anew, so a z-order that a widget changed during the update already counts
    // here.
    for (const auto& window : passOrder()) window->draw();
}

uint32_t CGUI::create() {
    std::shared_ptr<GUIData> data(new (std::nothrow) GUIData());
    // Both a failed allocation and a refusal by the table end up as id 0, and the id list is left
    // untouched.
    const uint32_t id = data ? windows_.add(std::move(data)) : 0;
    if (id == 0) {
        Logger::WriteLiteral(LogLevel::fail, u"CGUI: GUI の作成に失敗しました。");
        return 0;
    }
    ids_.push_back(id);
    return id;
}

void CGUI::release(uint32_t id) {
    if (id == 0) return;
    windows_.erase(id);
    // The list must follow the table, as the passes find their windows through it.
    ids_.erase(std::remove(ids_.begin(), ids_.end(), id), ids_.end());
    PexilEngine::GetProfiler()->onAssetReleased();
}

GUIData& CGUI::at(uint32_t id) {
    // The local pointer ends with this call, so the reference lasts as long as the table holds the
    // window; callers must not keep it past a release.
    if (auto data = windows_.get(id)) return *data;
    // Reset on every miss, so that writes made through one stale id do not show up through the
    // next.
    spare_ = GUIData();
    return spare_;
}

std::shared_ptr<IWidget> CGUI::findWidget(uint32_t id, const String& typeName, const String& name) {
    auto data = windows_.get(id);
    if (!data) return nullptr;
    for (const WidgetEntry& entry : data->widgets) {
        if (entry.widget->typeName() == typeName && entry.name == name) return entry.widget;
    }
    return nullptr;
}

void CGUI::addWidget(uint32_t id, const String& name, const std::shared_ptr<IWidget>& widget) {
    // Null handles share window 0, so a widget added there would appear for all of them.
    if (id == 0) return;
    if (auto data = windows_.get(id)) data->addWidget(name, widget);
}

String CGUI::title(uint32_t id) {
    auto data = windows_.get(id);
    return data ? data->title : String();
}

void CGUI::setTitle(uint32_t id, const String& title) {
    if (id == 0) return;
    if (auto data = windows_.get(id)) data->setTitle(title);
}

Point CGUI::position(uint32_t id) {
    auto data = windows_.get(id);
    return data ? data->position : Point{};
}

void CGUI::setPosition(uint32_t id, const Point& pos) {
    if (id == 0) return;
    if (auto data = windows_.get(id)) data->setPosition(pos);
}

Rect CGUI::rect(uint32_t id) {
    auto data = windows_.get(id);
    return data ? data->rect() : Rect{};
}

GUIStyle& CGUI::style(uint32_t id) { return at(id).style; }

// ---------------------------------------------------------------------------
// Handles

void GUI::Handle::Release(uint32_t id) { Component()->release(id); }

GUI::GUI() : handle_(MakeHandle<Handle>(0)) {}

// The aliveness check comes before Component() is touched, so without the component this simply
// makes the null GUI.
GUI::GUI(const GUIStyle& style)
    : handle_(MakeHandle<Handle>(PexilEngine::IsAlive(kGUISlot) ? Component()->create() : 0)) {
    // A GUI that could not be made stays the null GUI, whose style is left alone.
    if (id() != 0) Component()->style(id()) = style;
}

// This and the calls below forward without an aliveness check and so rely on the component being
// there.
GUIStyle& GUI::style() const { return Component()->style(id()); }

void GUI::add(const String& name, const std::shared_ptr<IWidget>& widget) const {
    Component()->addWidget(id(), name, widget);
}

void GUI::addWithNewLine(const String& name, const std::shared_ptr<IWidget>& widget) const {
    add(name, widget);
    // The line break is a widget of its own under an empty name. It is added even when the widget
    // itself was null and therefore dropped.
    add(String(), std::make_shared<GUINewLine>());
}

void GUI::addWithNewLine(const std::shared_ptr<IWidget>& widget) const { addWithNewLine(String(), widget); }

std::shared_ptr<IWidget> GUI::widget(const String& typeName, const String& name) const {
    return Component()->findWidget(id(), typeName, name);
}

GUIButtonRef GUI::button(const String& name) const {
    // A missing widget, or one of another class under that type name, reaches the reference as a
    // null pointer.
    return GUIButtonRef(std::dynamic_pointer_cast<GUIButton>(widget(u"Button", name)));
}

String GUI::title() const { return Component()->title(id()); }

void GUI::setTitle(const String& text) const { Component()->setTitle(id(), text); }

Point GUI::position() const { return Component()->position(id()); }

void GUI::setPosition(const Point& pos) const { Component()->setPosition(id(), pos); }

void GUI::setCenter(const Point& c) const {
    // Uses the size as laid out now, so later growth does not re-centre the window. For c = (400,
    // 300) and a size of 220 x 89 the corner is (290, 256); without widgets the corner is c
    // itself.
    const Rect r = Component()->rect(id());
    Component()->setPosition(id(), {c.x - r.w / 2, c.y - r.h / 2});
}

Rect GUI::rect() const { return Component()->rect(id()); }

void GUI::release() { handle_ = MakeHandle<Handle>(0); }

Font GUI::DefaultFont() { return DefaultGUIFont(); }

}  // namespace pex
