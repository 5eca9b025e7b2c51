#pragma once
// PLACEHOLDERS: minimal stand-ins for the 3D graphics components that are not built yet.
// Each interface carries only the operations the engine already calls, and each
// stand-in succeeds and does nothing. When a component is built, its interface
// moves to its own header and its stand-in is removed from here; the headers of
// the components already built are included below for the engine's factory.

#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "render3d/DeferredRenderer.hpp"
#include "render3d/Math3D.hpp"
#include "render3d/Mesh.hpp"
#include "render3d/Model.hpp"
#include "render3d/Primitive.hpp"

namespace pex {

class IForwardRenderer : public IPexilComponent {
public:
    static IForwardRenderer* Create();
    virtual bool init() = 0;
    virtual bool isEmpty() = 0;
    virtual void flush() = 0;
    virtual void resetCommands() = 0;
    virtual void resize(const Size& size) = 0;
    virtual void setViewport(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
};

}  // namespace pex
