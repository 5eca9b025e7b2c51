#pragma once
// PLACEHOLDERS: minimal stand-ins for the 3D graphics components that are not built yet.
// Each interface carries only the operations the engine already calls, and each
// stand-in succeeds and does nothing. When a component is built, its interface
// moves to its own header and its stand-in is removed from here.

#include "core/Engine.hpp"

namespace pex {

class IPexilMesh : public IPexilComponent {
public:
    static IPexilMesh* Create();
};

class IPexilPrimitive : public IPexilComponent {
public:
    static IPexilPrimitive* Create();
};

class IPexilModel : public IPexilComponent {
public:
    static IPexilModel* Create();
};

class IDeferredRenderer : public IPexilComponent {
public:
    static IDeferredRenderer* Create();
};

class IForwardRenderer : public IPexilComponent {
public:
    static IForwardRenderer* Create();
    virtual void setViewport(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
};

}  // namespace pex
