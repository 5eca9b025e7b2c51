#pragma once
// PLACEHOLDERS: minimal stand-ins for the graphics components that are not built yet.
// Each interface carries only the operations the engine already calls, and each
// stand-in succeeds and does nothing. When a component is built, its interface
// moves to its own header and its stand-in is removed from here.

#include "core/Engine.hpp"
#include "graphics/FullScreenTriangle.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/PostEffect.hpp"
#include "graphics/Texture.hpp"
#include "graphics/Vertex2D.hpp"

namespace pex {

class IPexilRenderer2D : public IPexilComponent {
public:
    static IPexilRenderer2D* Create();
    virtual bool init() = 0;
    virtual bool isEmpty() = 0;
    virtual void flush() = 0;
    virtual void resetCommands() = 0;
    // Edges (left, top, right, bottom) in pixels, uv corners, one colour.
    virtual void addTexturedRect(const Texture& texture, const FloatRect& edges, const FloatRect& uv,
                                 const Color& color) = 0;
    virtual void addTexturedVertices(const Optional<Texture>& texture, const VertexList2D& list,
                                     const Optional<Vec2>& offset, const Optional<Color>& color) = 0;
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

class IPexilApplicationUtility : public IPexilComponent {
public:
    static IPexilApplicationUtility* Create();
    virtual void draw() = 0;
};

}  // namespace pex
