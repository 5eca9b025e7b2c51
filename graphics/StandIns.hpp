#pragma once
// PLACEHOLDERS: minimal stand-ins for the graphics components that are not built yet.
// Each interface carries only the operations the engine already calls, and each
// stand-in succeeds and does nothing. When a component is built, its interface
// moves to its own header and its stand-in is removed from here.

#include "core/Engine.hpp"

namespace pex {

class IPexilGraphics : public IPexilComponent {
public:
    static IPexilGraphics* Create();
    virtual bool init() = 0;
    virtual bool render() = 0;
    virtual bool present() = 0;
    virtual void clear() = 0;
    // The main window's client area changed size.
    virtual bool resizeBuffers(int32_t width, int32_t height) = 0;
};

class IPexilTexture : public IPexilComponent {
public:
    static IPexilTexture* Create();
};

class IPexilShader : public IPexilComponent {
public:
    static IPexilShader* Create();
};

class IPexilInputLayout : public IPexilComponent {
public:
    static IPexilInputLayout* Create();
};

class IPexilRenderer2D : public IPexilComponent {
public:
    static IPexilRenderer2D* Create();
};

class IPexilFullScreenTriangle : public IPexilComponent {
public:
    static IPexilFullScreenTriangle* Create();
};

class IPexilFont : public IPexilComponent {
public:
    static IPexilFont* Create();
    virtual bool init() = 0;
};

class IPexilGUI : public IPexilComponent {
public:
    static IPexilGUI* Create();
    virtual bool init() = 0;
    virtual void update() = 0;
    virtual void draw() = 0;
};

class IPexilCursor : public IPexilComponent {
public:
    static IPexilCursor* Create();
    virtual bool init() = 0;
    virtual void draw() = 0;
    // Window thread: the cursor is over the client area; set its shape.
    virtual void applyStyle() = 0;
};

class IPexilPostEffect : public IPexilComponent {
public:
    static IPexilPostEffect* Create();
};

class IPexilApplicationUtility : public IPexilComponent {
public:
    static IPexilApplicationUtility* Create();
    virtual void draw() = 0;
};

}  // namespace pex
