#pragma once
// The headers of the 3D components, for the engine's factory and its callers.

#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "render3d/DeferredRenderer.hpp"
#include "render3d/ForwardRenderer.hpp"
#include "render3d/Math3D.hpp"
#include "render3d/Mesh.hpp"
#include "render3d/Model.hpp"
#include "render3d/Primitive.hpp"

