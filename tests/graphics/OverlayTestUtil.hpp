/*
 * Factories for the window, 2D renderer and font slots are installed before the engine is built,
 * so the engine creates these fakes and the fixture's accessors can cast its components back to
 * them. A test step sets the input with input(), lets an overlay draw, then reads the shapes from
 * renderer().rec and the texts from fonts().draws; clearDrawing() empties both before the next
 * step. The factories, pad backend, mouse area source and InputState live outside the engine, so
 * TearDown puts them back once the engine is gone.
 */
#pragma once
// An engine for the overlay components (GUI, cursor, debug text) without a
// window or a GPU: a window component with a state the test sets, a 2D
// renderer that records into a Recorder2D, a font component with fixed-pitch
// metrics that records every text drawn, and input driven through
// platform::InputState.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NoPads.hpp"
#include "TestUtil.hpp"
#include "core/Engine.hpp"
#include "core/Input.hpp"
#include "core/Window.hpp"
#include "graphics/Font.hpp"
#include "graphics/Recorder2DTestUtil.hpp"
#include "graphics/Renderer2D.hpp"
#include "platform/window/Gamepad.hpp"
#include "platform/window/InputState.hpp"

namespace pex::test {

// getState() hands out the address of s, so a change a test makes through window().s shows at once
// to code that holds the pointer.
struct StateWindow : CWindow {
    WindowState s;
    const WindowState* getState() const override { return &s; }
};

// Records shapes into a Recorder2D (the shape operations the overlays use).
class RecRenderer final : public IPexilRenderer2D {
public:
    bool init() override { return true; }
    bool isEmpty() override { return false; }
    void flush() override {}
    void resetCommands() override {}
    void addLine(const Float2& b, const Float2& e, float t, const Color& c0, const Color& c1) override {
        rec.shapes.addLine(b, e, t, c0, c1);
    }
    void addRectColors(const FloatRect& r, const Color& a, const Color& b, const Color& c, const Color& d) override {
        rec.shapes.addRectColors(r, a, b, c, d);
    }
    void addRect(const FloatRect& r, const Color& c) override { rec.shapes.addRect(r, c); }
    void addCirclePie(const Float2& c, float r, float start, float angle, const Color& color) override {
        rec.shapes.addCirclePie(c, r, start, angle, color);
    }
    float getTransformScale() override { return rec.shapes.scale(); }
    void addRectFrame(const FloatRect& r, float t, const Color& c) override { rec.shapes.addRectFrame(r, t, c); }
    void addLineString(const Vec2* p, uint32_t n, const Optional<Float2>& o, float t, const Color& c,
                       bool closed) override {
        rec.shapes.addLineString(p, n, o, t, c, closed);
    }
    void addPolygon(const Array<Vec2>& p, const Optional<Float2>& o, const Array<uint32_t>& i,
                    std::span<const Color> c, int32_t m) override {
        rec.shapes.addPolygon(p, o, i, c, m);
    }
    void addTexturedRect(const Texture& t, const FloatRect& e, const FloatRect& uv, const Color& c) override {
        rec.shapes.addTexturedRect(t, e, uv, c);
    }
    void addTexturedVertices(const Optional<Texture>& t, const VertexList2D& l, const Optional<Vec2>& o,
                             const Optional<Color>& c) override {
        // The recorder takes a Float2 offset, so the Vec2 is narrowed to float here. An absent
        // offset stays absent instead of turning into (0, 0).
        Optional<Float2> offset;
        if (o) offset = Float2{float(o->x), float(o->y)};
        rec.shapes.addTexturedVertices(t, l, offset, c);
    }
    const Texture& getCircleTexture() override { return rec.circle; }
    const Texture& getBoxShadowTexture() override { return rec.shadow; }
    // Shapes drawn directly through this pointer land in the same recording as those that come
    // through the add methods.
    Shapes2D* shapes() override { return &rec.shapes; }

    Recorder2D rec;
};

// One call of FakeFont::draw. The text is copied, so the entry stays readable after the caller's
// string is gone; the scale argument is not kept.
struct TextDraw {
    uint32_t font;
    std::u16string text;
    Vec2 pos;
    Color color;
};

// Every character is kCharWidth pixels wide; a line is `lineHeight` high.
class FakeFont : public IPexilFont {
public:
    static constexpr int32_t kCharWidth = 6;

    bool init() override { return true; }
    bool registerFromReader(IReader&) override { return false; }
    bool registerFile(const FilePath&) override { return false; }
    // The id is the number of names recorded so far: the first font gets 1, and 0 is left to mean
    // failure. A failed call records its name too, so after one success and one failure the next
    // font gets 3. The same name asked for twice gets two ids.
    uint32_t create(const String& name, int32_t, FontStyle) override {
        created.push_back(name);
        return failCreate ? 0 : uint32_t(created.size());
    }
    void release(uint32_t) override {}
    String name(uint32_t) override { return {}; }
    int32_t size(uint32_t) override { return 0; }
    FontStyle style(uint32_t) override { return FontStyle::Regular; }
    // The height is copied on each call, so a test may change lineHeight at any time. All ids
    // share the one object, and a later call changes what an earlier reference shows.
    const TextMetrics& metrics(uint32_t) override {
        metrics_.height = lineHeight;
        return metrics_;
    }
    const OutlineStyle& outlineStyle(uint32_t) override { return outline_; }
    void setOutlineStyle(uint32_t, const OutlineStyle&) override {}
    Rect paint(uint32_t, Image&, const String&, const Point&, double, const Color&) override { return {}; }
    Rect overwrite(uint32_t, Image&, const String&, const Point&, double, const Color&) override { return {}; }
    // The width is that of the longest line, the height counts the lines. "ab\ncde" gives 18 by 40
    // with the default height: three characters of 6, two lines of 20. Empty text is still one
    // line, 0 by 20, and a trailing newline adds a line.
    Rect region(uint32_t, const String& text, double) override {
        int32_t widest = 0, line = 0, lines = 1;
        for (char16_t c : text) {
            if (c == u'\n') {
                ++lines;
                line = 0;
            } else {
                widest = std::max(widest, ++line * kCharWidth);
            }
        }
        return {0, 0, widest, lines * lineHeight};
    }
    // The returned rectangle has the position but no extent; sizes come from region().
    RectF draw(uint32_t id, const String& text, const Vec2& pos, const Color& color, double) override {
        draws.push_back({id, text, pos, color});
        return {pos.x, pos.y, 0, 0};
    }
    void drawWithGlyphCallback(uint32_t, const String&, const Vec2&, const Color&, double,
                               const GlyphCallback&) override {}
    TextureRect glyphRegion(uint32_t, char16_t) override { return {}; }
    int32_t characterIndexAt(uint32_t, const String& text, double x) override {
        if (x <= 0) return 0;
        // The fraction is cut off, so x = 17 gives index 2. The limit is applied before the
        // conversion, so an x far past the end gives the text's length and cannot overflow the
        // integer.
        return int32_t(std::min<double>(double(text.size()), x / kCharWidth));
    }

    int32_t lineHeight = 20;
    bool failCreate = false;
    std::vector<String> created;
    std::vector<TextDraw> draws;

private:
    TextMetrics metrics_;
    OutlineStyle outline_;
};

class OverlayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        using F = EngineSeam::Factory;
        // The slot numbers must match those cleared in TearDown, and the types those cast to in
        // window(), renderer() and fonts().
        EngineSeam::SetFactory(17, F([]() -> IPexilComponent* { return new StateWindow; }));
        EngineSeam::SetFactory(35, F([]() -> IPexilComponent* { return new RecRenderer; }));
        EngineSeam::SetFactory(37, F([]() -> IPexilComponent* { return new FakeFont; }));
        platform::SetPadBackend(&pads_);
        state().reset();
        state().setFocused(true);
        // The same size as the client area given to the window below; a test that changes one
        // should change the other.
        MouseSeam::SetClientAreaSource([] { return Rect{0, 0, 640, 480}; });
        engine_ = std::make_unique<PexilEngine>();
        // window() asks the engine for its component, so this has to follow the engine's creation.
        window().s.clientWidth = 640;
        window().s.clientHeight = 480;
        window().s.focused = true;
        PexilEngine::GetInput()->init();
    }
    void TearDown() override {
        // The engine goes first, so its components never run with the pad backend or the mouse
        // area source already taken away.
        engine_.reset();
        for (int32_t slot : {17, 35, 37}) EngineSeam::SetFactory(slot, nullptr);
        MouseSeam::SetClientAreaSource(nullptr);
        platform::SetPadBackend(nullptr);
        state().reset();
    }

    static platform::InputState& state() { return platform::InputState::Get(); }
    // The casts here are unchecked: a test that puts another type into one of these slots must not
    // use its accessor.
    static StateWindow& window() { return *static_cast<StateWindow*>(PexilEngine::GetWindow()); }
    static RecRenderer& renderer() { return *static_cast<RecRenderer*>(PexilEngine::GetRenderer2D()); }
    static FakeFont& fonts() { return *static_cast<FakeFont*>(PexilEngine::GetFont()); }

    // The input of the next frame: the cursor and the left button.
    static void input(int32_t x, int32_t y, bool leftDown) {
        state().setMouse(x, y, x, y);
        // Key 1 is the left button. leftDown is a held state, so a click takes one call with true
        // and another with false.
        state().setKey(1, leftDown);
        PexilEngine::GetInput()->update();
    }
    // A fresh recording for the next frame's drawing.
    static void clearDrawing() {
        // The list of created fonts is left alone, so ids handed out earlier stay unique.
        renderer().rec.resetFrame();
        fonts().draws.clear();
    }

    test::LogCapture log_;
    NoPads pads_;
    std::unique_ptr<PexilEngine> engine_;
};

}  // namespace pex::test
