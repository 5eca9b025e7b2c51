#pragma once
// A 2D recorder without an engine: batch, command list and shapes, with
// textures made from bare ids and a format table standing in for the texture
// component.

#include <gtest/gtest.h>

#include <map>

#include "graphics/Renderer2DBatch.hpp"
#include "graphics/Renderer2DCommandList.hpp"
#include "graphics/Shapes2D.hpp"

namespace pex::test {

// A texture handle over an id of our choosing (nothing is given back: no engine).
class IdTexture : public Texture {
public:
    explicit IdTexture(uint32_t id) : Texture(id) {}
};

inline std::map<uint32_t, TextureFormat>& TextureFormatTable() {
    static std::map<uint32_t, TextureFormat> table;
    return table;
}

inline TextureFormat TableFormat(const Texture& texture) {
    auto it = TextureFormatTable().find(texture.id());
    return it == TextureFormatTable().end() ? TextureFormats::R8G8B8A8_Unorm : it->second;
}

using Type = Renderer2DCommandType;

inline Renderer2DCommand Cmd(Type type, std::array<uint32_t, 6> args = {}) { return {args, type}; }

struct Recorder2D {
    static constexpr uint32_t kSceneId = 900, kCircleId = 901, kShadowId = 902;

    IdTexture scene{kSceneId};
    IdTexture circle{kCircleId};
    IdTexture shadow{kShadowId};
    Renderer2DBatch batch;
    Renderer2DCommandList commands;
    Shapes2D shapes{batch, commands, circle, shadow, &TableFormat};

    Recorder2D() { resetFrame(); }
    void resetFrame() {
        commands.reset(scene);
        batch.reset();
    }
    // The commands recorded after the 43 of a reset.
    Array<Renderer2DCommand> recorded() const {
        const auto& all = commands.commands();
        return Array<Renderer2DCommand>(all.begin() + std::min<size_t>(43, all.size()), all.end());
    }
    const Vertex2D& vertex(size_t i) const { return batch.vertices()[i]; }
    Array<uint32_t> indices() const {
        return Array<uint32_t>(batch.indices(), batch.indices() + batch.indexCount());
    }
};

}  // namespace pex::test

namespace pex {
inline std::ostream& operator<<(std::ostream& os, const Renderer2DCommand& c) {
    os << "{type " << int32_t(c.type) << ":";
    for (uint32_t a : c.args) os << " " << a;
    return os << "}";
}
}  // namespace pex
