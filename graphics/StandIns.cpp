// PLACEHOLDERS: see StandIns.hpp.
#include "graphics/StandIns.hpp"

namespace pex {

namespace {

class CD3D11Renderer2D final : public IPexilRenderer2D {
public:
    bool init() override { return true; }
    bool isEmpty() override { return false; }
    void flush() override {}
    void resetCommands() override {}
    void addTexturedRect(const Texture&, const FloatRect&, const FloatRect&, const Color&) override {}
    void addTexturedVertices(const Optional<Texture>&, const VertexList2D&, const Optional<Vec2>&,
                             const Optional<Color>&) override {}
};

class CFont final : public IPexilFont {
public:
    bool init() override { return true; }
};

class CGUI final : public IPexilGUI {
public:
    bool init() override { return true; }
    void update() override {}
    void draw() override {}
};

class CCursor final : public IPexilCursor {
public:
    bool init() override { return true; }
    void draw() override {}
    void applyStyle() override {}
};

class CApplicationUtility final : public IPexilApplicationUtility {
public:
    void draw() override {}
};

}  // namespace

IPexilRenderer2D* IPexilRenderer2D::Create() { return new CD3D11Renderer2D(); }
IPexilFont* IPexilFont::Create() { return new CFont(); }
IPexilGUI* IPexilGUI::Create() { return new CGUI(); }
IPexilCursor* IPexilCursor::Create() { return new CCursor(); }
IPexilApplicationUtility* IPexilApplicationUtility::Create() { return new CApplicationUtility(); }

}  // namespace pex
