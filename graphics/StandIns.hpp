#pragma once
// PLACEHOLDERS: minimal stand-ins for the graphics components that are not built yet.
// Each interface carries only the operations the engine already calls, and each
// stand-in succeeds and does nothing. When a component is built, its interface
// moves to its own header and its stand-in is removed from here.

#include "core/Engine.hpp"
#include "graphics/FullScreenTriangle.hpp"
#include "graphics/Cursor.hpp"
#include "graphics/DebugText.hpp"
#include "graphics/GUI.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/PostEffect.hpp"
#include "graphics/Renderer2D.hpp"
#include "graphics/Texture.hpp"
#include "graphics/Vertex2D.hpp"

namespace pex {

}  // namespace pex
