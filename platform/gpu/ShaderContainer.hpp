#pragma once
// The engine's compiled-shader container.
//
// A shader is stored as GLSL 3.30 source together with what the layer needs to
// bind it without asking the driver: its stage, its vertex inputs, whether it
// writes colour, its constant buffers and its texture/sampler slots. The
// container starts with the four bytes "DXBC" (the engine's test for "already
// compiled"), followed by "PXGL" and our own header. All numbers are little
// endian.
//
//   offset  size
//   0       4    "DXBC"
//   4       4    "PXGL"
//   8       2    version (1)
//   10      1    stage (0 vertex, 1 pixel)
//   11      1    colour-output mask (bit n: SV_Target n written; 0 = none)
//   12      4    total size of the container in bytes
//   16      2    input count      18  2  constant-buffer count
//   20      2    texture count    22  2  reserved (0)
//   24      4    source size in bytes
//   28      ...  inputs:    u8 name length, name, u8 semantic index,
//                           u8 component type (0 float, 1 uint, 2 int),
//                           u8 components (1-4), u8 attribute location
//                constant buffers: u8 name length, name, u8 slot, u32 size
//                textures:  u8 name length, name, u8 t slot,
//                           u8 s slot (0xFF: none), u8 kind (0 2D, 1 2D multisample)
//                source:    the GLSL text (no terminating zero)
//
// This file depends on the standard library only: the build-time tool that
// packs the engine's shaders compiles it too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pex::gpu {

enum class ShaderStage : uint8_t { Vertex = 0, Pixel = 1 };

struct ShaderInput {
    std::string semantic;  // "POSITION", "TEXCOORD", "SV_VertexID", ...
    uint8_t semanticIndex = 0;
    uint8_t componentType = 0;  // 0 float, 1 uint, 2 int
    uint8_t components = 4;
    uint8_t location = 0;  // vertex attribute location (unused for system values)

    bool isSystemValue() const { return semantic.size() > 3 && semantic.compare(0, 3, "SV_") == 0; }
};

struct ShaderConstantBuffer {
    std::string name;  // uniform block name in the source
    uint8_t slot = 0;  // b slot
    uint32_t size = 0; // bytes
};

struct ShaderTexture {
    std::string name;    // sampler uniform name in the source
    uint8_t slot = 0;    // t slot
    uint8_t sampler = kNoSampler;  // s slot
    uint8_t kind = 0;    // 0 2D, 1 2D multisample

    static constexpr uint8_t kNoSampler = 0xFF;
};

struct ShaderContainer {
    ShaderStage stage = ShaderStage::Vertex;
    uint8_t colorOutputs = 0;
    std::vector<ShaderInput> inputs;
    std::vector<ShaderConstantBuffer> constantBuffers;
    std::vector<ShaderTexture> textures;
    std::string source;

    static constexpr uint32_t kMaxInputs = 16;
    static constexpr uint32_t kMaxConstantBuffers = 14;  // slots 0-13 per stage
    static constexpr uint32_t kMaxTextures = 16;         // slots 0-15 per stage
    static constexpr uint32_t kMaxSamplers = 16;
    static constexpr uint32_t kMaxAttributes = 16;
    static constexpr uint32_t kMaxConstantBufferSize = 65536;
    static constexpr uint32_t kMaxSourceSize = 1u << 20;
};

// Parses and checks a container. Any inconsistency (sizes, counts, names,
// slots, duplicate slots or locations, embedded zero bytes in the source)
// gives no result and, when `error` is given, a short reason.
std::optional<ShaderContainer> ParseShaderContainer(const void* data, size_t size, std::string* error = nullptr);

// The container's bytes. Returns an empty vector when the container would not
// parse back (the same checks as ParseShaderContainer).
std::vector<uint8_t> WriteShaderContainer(const ShaderContainer& container, std::string* error = nullptr);

// The vertex attribute location of a semantic: TEXCOORDn -> n (n < 8),
// COLORn -> 8 + n (n < 2), POSITION0 -> 10, NORMAL0 -> 11, MATRIXn -> 12 + n
// (n < 4); -1 for anything else.
int AttributeLocationForSemantic(std::string_view semantic, uint32_t index);

// Builds a container from GLSL source that describes itself in annotation
// lines (each starts with "//@", the rest of the source is kept as it is):
//   //@stage vertex | pixel
//   //@input SEMANTIC index float|uint|int components   (location by semantic)
//   //@cbuffer name slot size
//   //@texture name tslot sslot|- 2d|2dms
//   //@outputs mask                                     (pixel: colour targets written)
std::optional<ShaderContainer> ShaderFromAnnotatedSource(std::string_view source, std::string* error = nullptr);

// True when the first four bytes are "DXBC".
bool HasShaderContainerMagic(const void* data, size_t size);

}  // namespace pex::gpu
