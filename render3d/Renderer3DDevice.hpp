#pragma once
// The thin device the 3D renderers replay through. Everything a replay does
// to the GPU goes through these calls, so a recording fake can check the
// replay rules without a GPU; D3D11Renderer3DDevice carries them to the
// graphics component's caches, the shader, texture, mesh and input-layout
// components, the render targets and the immediate context.

#include <cstdint>
#include <span>
#include <vector>

#include "core/Geometry.hpp"
#include "graphics/ConstantBuffer.hpp"
#include "graphics/InputLayout.hpp"
#include "graphics/RenderState.hpp"
#include "platform/gpu/Gpu.hpp"
#include "render3d/Mesh.hpp"

namespace pex {

// The mesh input layout of both renderers: POSITION, NORMAL, TEXCOORD per
// vertex from slot 0 (offsets 0, 12, 24), MATRIX0-3 per instance from slot 1
// (offsets 0, 16, 32, 48) and COLOR per instance from slot 2.
std::vector<InputElementDesc> MeshInputElements();

// Passes of the 3D frame that need their own targets.
enum class Renderer3DTarget : uint32_t { GBuffer, Scene3D };

class IRenderer3DDevice {
public:
    virtual ~IRenderer3DDevice() = default;

    // Pipeline states (through the state caches: unchanged values bind nothing).
    virtual void setBlendState(BlendState state) = 0;
    virtual void setRasterizerState(RasterizerState state) = 0;
    virtual void setDepthStencilState(DepthStencilState state) = 0;
    virtual void setStencilValue(uint8_t value) = 0;
    virtual void setScissorRect(const Rect& rect) = 0;
    virtual void setSampler(ShaderStage stage, uint32_t slot, SamplerState state) = 0;
    virtual void setTexture(ShaderStage stage, uint32_t slot, uint32_t textureId) = 0;

    // Shaders, constants and the input layout.
    virtual void setEngineVS(uint32_t index) = 0;
    virtual void setEnginePS(uint32_t index) = 0;
    virtual void setVS(uint32_t shaderId) = 0;
    virtual void setPS(uint32_t shaderId) = 0;
    virtual void setConstantBuffer(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer) = 0;
    // The whole buffer rewritten; false when the size is not the buffer's or
    // the write fails.
    virtual bool updateConstantBuffer(const ConstantBufferBase& buffer, const void* data, uint32_t bytes) = 0;
    virtual void setInputLayout(const InputLayout& layout) = 0;
    // A layout made against an engine vertex shader; false when it cannot be
    // made.
    virtual bool createInputLayout(std::span<const InputElementDesc> elements, uint32_t engineVS,
                                   InputLayout& layout) = 0;

    // Buffers and draws.
    // A DYNAMIC buffer with CPU write access; null on failure.
    virtual gpu::Ref<gpu::Buffer> createDynamicBuffer(uint32_t bytes, uint32_t bindFlags) = 0;
    // Maps the buffer with WRITE_DISCARD (discard) or WRITE_NO_OVERWRITE and
    // copies the bytes to the offset; false (nothing copied) when the map fails.
    virtual bool writeBuffer(gpu::Buffer* buffer, bool discard, uint32_t byteOffset, const void* data,
                             uint32_t bytes) = 0;
    // Offsets 0.
    virtual void setVertexBuffers(uint32_t startSlot, uint32_t count, gpu::Buffer* const* buffers,
                                  const uint32_t* strides) = 0;
    virtual void setIndexBuffer(gpu::Buffer* buffer, gpu::Format format) = 0;
    virtual void setTopology(gpu::PrimitiveTopology topology) = 0;
    // The mesh's vertex buffer to slot 0 and its index buffer.
    virtual void bindMesh(MeshID id) = 0;
    virtual void drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex,
                                      int32_t baseVertex, uint32_t baseInstance) = 0;
    virtual void drawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) = 0;

    // Targets and the full-screen passes.
    virtual void bindTarget(Renderer3DTarget target) = 0;
    virtual void setViewport(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    // The back buffer's size (the size of every target of the frame).
    virtual Size targetSize() = 0;
    // The window's client width / height; 0 for an empty client area.
    virtual double windowAspect() = 0;
    // CFullScreenTriangle's light and finalize passes.
    virtual void drawLightAccumulation() = 0;
    virtual void drawFinalize() = 0;

    // The profiler's draw-call counts.
    virtual void addDeferredDrawCalls(int32_t n) = 0;
    virtual void addForwardDrawCalls(int32_t n) = 0;
};

// The device of the running engine.
class D3D11Renderer3DDevice final : public IRenderer3DDevice {
public:
    void setBlendState(BlendState state) override;
    void setRasterizerState(RasterizerState state) override;
    void setDepthStencilState(DepthStencilState state) override;
    void setStencilValue(uint8_t value) override;
    void setScissorRect(const Rect& rect) override;
    void setSampler(ShaderStage stage, uint32_t slot, SamplerState state) override;
    void setTexture(ShaderStage stage, uint32_t slot, uint32_t textureId) override;
    void setEngineVS(uint32_t index) override;
    void setEnginePS(uint32_t index) override;
    void setVS(uint32_t shaderId) override;
    void setPS(uint32_t shaderId) override;
    void setConstantBuffer(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer) override;
    bool updateConstantBuffer(const ConstantBufferBase& buffer, const void* data, uint32_t bytes) override;
    void setInputLayout(const InputLayout& layout) override;
    bool createInputLayout(std::span<const InputElementDesc> elements, uint32_t engineVS,
                           InputLayout& layout) override;
    gpu::Ref<gpu::Buffer> createDynamicBuffer(uint32_t bytes, uint32_t bindFlags) override;
    bool writeBuffer(gpu::Buffer* buffer, bool discard, uint32_t byteOffset, const void* data,
                     uint32_t bytes) override;
    void setVertexBuffers(uint32_t startSlot, uint32_t count, gpu::Buffer* const* buffers,
                          const uint32_t* strides) override;
    void setIndexBuffer(gpu::Buffer* buffer, gpu::Format format) override;
    void setTopology(gpu::PrimitiveTopology topology) override;
    void bindMesh(MeshID id) override;
    void drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex, int32_t baseVertex,
                              uint32_t baseInstance) override;
    void drawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) override;
    void bindTarget(Renderer3DTarget target) override;
    void setViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
    Size targetSize() override;
    double windowAspect() override;
    void drawLightAccumulation() override;
    void drawFinalize() override;
    void addDeferredDrawCalls(int32_t n) override;
    void addForwardDrawCalls(int32_t n) override;
};

}  // namespace pex
