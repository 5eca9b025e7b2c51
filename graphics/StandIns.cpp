// PLACEHOLDERS: see StandIns.hpp.
#include "graphics/StandIns.hpp"

namespace pex {

namespace {

class CD3D11 final : public IPexilGraphics {
public:
    bool init() override { return true; }
    bool render() override { return true; }
    bool present() override { return true; }
    void clear() override {}
    bool resizeBuffers(int32_t, int32_t) override { return true; }
};

class CTextureD3D11 final : public IPexilTexture {
};

class CD3D11Shader final : public IPexilShader {
};

class CD3D11InputLayout final : public IPexilInputLayout {
};

class CD3D11Renderer2D final : public IPexilRenderer2D {
};

class CFullScreenTriangle final : public IPexilFullScreenTriangle {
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

class CPostEffect final : public IPexilPostEffect {
};

class CApplicationUtility final : public IPexilApplicationUtility {
public:
    void draw() override {}
};

}  // namespace

IPexilGraphics* IPexilGraphics::Create() { return new CD3D11(); }
IPexilTexture* IPexilTexture::Create() { return new CTextureD3D11(); }
IPexilShader* IPexilShader::Create() { return new CD3D11Shader(); }
IPexilInputLayout* IPexilInputLayout::Create() { return new CD3D11InputLayout(); }
IPexilRenderer2D* IPexilRenderer2D::Create() { return new CD3D11Renderer2D(); }
IPexilFullScreenTriangle* IPexilFullScreenTriangle::Create() { return new CFullScreenTriangle(); }
IPexilFont* IPexilFont::Create() { return new CFont(); }
IPexilGUI* IPexilGUI::Create() { return new CGUI(); }
IPexilCursor* IPexilCursor::Create() { return new CCursor(); }
IPexilPostEffect* IPexilPostEffect::Create() { return new CPostEffect(); }
IPexilApplicationUtility* IPexilApplicationUtility::Create() { return new CApplicationUtility(); }

}  // namespace pex
