/*
 * Carries each replay call to the engine component that holds the matching state, or straight to
 * the D3D11 device and its context for buffers, bindings and draws. The class keeps no data:
 * components are looked up again on every call, and what one call binds is used by the draws after
 * it. Calls that need the context do nothing, or return false, when there is no device. The state
 * caches and the shader, texture and mesh components are used without such a test, so the engine
 * must have created them before a replay starts.
 */
#include "render3d/Renderer3DDevice.hpp"

#include <cstring>

#include "core/Profiler.hpp"
#include "core/Window.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/FullScreenTriangle.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/RenderTargets.hpp"
#include "graphics/Shader.hpp"
#include "graphics/StateCache.hpp"
#include "graphics/Texture.hpp"

namespace pex {

namespace {

IPexilGraphics& Graphics() { return *PexilEngine::GetGraphics(); }

// Null while the graphics component has no device, so every caller tests the result. The pointer
// is fetched per call and not stored, so it cannot go stale between replays.
gpu::DeviceContext* Context() {
    D3D11Device* device = Graphics().getDevice();
    return device ? device->context() : nullptr;
}

}  // namespace

std::vector<InputElementDesc> MeshInputElements() {
    constexpr uint32_t kFloat3 = 6, kFloat2 = 16, kFloat4 = 2;
    // Offsets are in bytes within a slot: a float3 position fills 0-11, the normal 12-23 and the
    // float2 texture coordinate 24-31. The last two fields are the slot class and the step rate:
    // 0, 0 advances per vertex, 1, 1 once per instance. One element holds at most four floats, so
    // the matrix takes four with semantic indices 0-3, 64 bytes per instance.
    return {
        {"POSITION", 0, kFloat3, 0, 0, 0, 0},  {"NORMAL", 0, kFloat3, 0, 12, 0, 0},
        {"TEXCOORD", 0, kFloat2, 0, 24, 0, 0}, {"MATRIX", 0, kFloat4, 1, 0, 1, 1},
        {"MATRIX", 1, kFloat4, 1, 16, 1, 1},   {"MATRIX", 2, kFloat4, 1, 32, 1, 1},
        {"MATRIX", 3, kFloat4, 1, 48, 1, 1},   {"COLOR", 0, kFloat4, 2, 0, 1, 1},
    };
}

void D3D11Renderer3DDevice::setBlendState(BlendState state) { Graphics().getBlendState()->set(state); }

void D3D11Renderer3DDevice::setRasterizerState(RasterizerState state) { Graphics().getRasterizerState()->set(state); }

void D3D11Renderer3DDevice::setDepthStencilState(DepthStencilState state) {
    Graphics().getDepthStencilState()->set(state);
}

// D3D11 binds the stencil reference and the depth-stencil state in one call, so both go through
// the same cache.
void D3D11Renderer3DDevice::setStencilValue(uint8_t value) { Graphics().getDepthStencilState()->setStencilValue(value); }

void D3D11Renderer3DDevice::setScissorRect(const Rect& rect) { Graphics().getRasterizerState()->setScissorRect(rect); }

// Every stage but Pixel ends in the vertex slots, here and in setTexture, so other stages must be
// filtered out before the replay.
void D3D11Renderer3DDevice::setSampler(ShaderStage stage, uint32_t slot, SamplerState state) {
    if (stage == ShaderStage::Pixel) Graphics().getSamplerState()->setPS(slot, state);
    else Graphics().getSamplerState()->setVS(slot, state);
}

void D3D11Renderer3DDevice::setTexture(ShaderStage stage, uint32_t slot, uint32_t textureId) {
    if (stage == ShaderStage::Pixel) PexilEngine::GetTexture()->setPS(slot, textureId);
    else PexilEngine::GetTexture()->setVS(slot, textureId);
}

// The engine setters take an index into the engine's own shaders, setVS and setPS the id of a
// shader object; the two numbers are not interchangeable.
void D3D11Renderer3DDevice::setEngineVS(uint32_t index) { PexilEngine::GetShader()->setEngineVS(index); }
void D3D11Renderer3DDevice::setEnginePS(uint32_t index) { PexilEngine::GetShader()->setEnginePS(index); }
void D3D11Renderer3DDevice::setVS(uint32_t shaderId) { PexilEngine::GetShader()->setVS(shaderId); }
void D3D11Renderer3DDevice::setPS(uint32_t shaderId) { PexilEngine::GetShader()->setPS(shaderId); }

void D3D11Renderer3DDevice::setConstantBuffer(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer) {
    PexilEngine::GetShader()->setConstantBuffer(stage, slot, buffer);
}

bool D3D11Renderer3DDevice::updateConstantBuffer(const ConstantBufferBase& buffer, const void* data, uint32_t bytes) {
    // The parameter is const, so the update runs on a local copy.
    ConstantBufferBase shared = buffer;  // copies share the GPU buffer
    return shared.update(data, bytes);
}

void D3D11Renderer3DDevice::setInputLayout(const InputLayout& layout) { PexilEngine::GetInputLayout()->set(layout); }

// D3D11 checks a layout against a vertex shader's input signature, so the shader at engineVS must
// read the semantics listed in elements. The caller's layout is replaced even on failure; id 0
// marks one that could not be made.
bool D3D11Renderer3DDevice::createInputLayout(std::span<const InputElementDesc> elements, uint32_t engineVS,
                                              InputLayout& layout) {
    layout = InputLayout(elements, PexilEngine::GetShader()->getEngineVS(engineVS));
    return layout.id() != 0;
}

gpu::Ref<gpu::Buffer> D3D11Renderer3DDevice::createDynamicBuffer(uint32_t bytes, uint32_t bindFlags) {
    gpu::Ref<gpu::Buffer> buffer;
    D3D11Device* device = Graphics().getDevice();
    if (!device || !device->device()) return buffer;
    gpu::BufferDesc desc;
    desc.ByteWidth = bytes;
    // Mapping with WriteDiscard or WriteNoOverwrite, as writeBuffer does, requires Dynamic usage
    // and CPU write access.
    desc.Usage = gpu::Usage::Dynamic;
    desc.BindFlags = bindFlags;
    desc.CPUAccessFlags = gpu::CpuAccess::Write;
    if (gpu::Failed(device->device()->CreateBuffer(&desc, nullptr, buffer.out()))) buffer.reset();
    return buffer;
}

// With discard the whole old content becomes undefined, not just the written range. Without it the
// caller promises not to touch bytes that the GPU may still read from earlier draws, so it must
// append behind them.
bool D3D11Renderer3DDevice::writeBuffer(gpu::Buffer* buffer, bool discard, uint32_t byteOffset, const void* data,
                                        uint32_t bytes) {
    gpu::DeviceContext* context = Context();
    if (!context || !buffer) return false;
    gpu::BufferDesc desc;
    buffer->GetDesc(&desc);
    // The sum is formed in 64 bits because it could wrap in 32: offset 0xFFFFFFF0 plus 32 bytes
    // would become 16 and pass. The test comes before Map, so a refused write leaves nothing
    // mapped.
    if (uint64_t(byteOffset) + bytes > desc.ByteWidth) return false;
    gpu::MappedSubresource mapped;
    const gpu::MapType type = discard ? gpu::MapType::WriteDiscard : gpu::MapType::WriteNoOverwrite;
    if (gpu::Failed(context->Map(buffer, 0, type, 0, &mapped)) || !mapped.pData) return false;
    std::memcpy(static_cast<uint8_t*>(mapped.pData) + byteOffset, data, bytes);
    context->Unmap(buffer, 0);
    return true;
}

void D3D11Renderer3DDevice::setVertexBuffers(uint32_t startSlot, uint32_t count, gpu::Buffer* const* buffers,
                                             const uint32_t* strides) {
    gpu::DeviceContext* context = Context();
    if (!context) return;
    // One zero offset per possible slot, so count must not exceed kVertexBufferSlots.
    const uint32_t offsets[gpu::kVertexBufferSlots] = {};
    context->IASetVertexBuffers(startSlot, count, buffers, strides, offsets);
}

void D3D11Renderer3DDevice::setIndexBuffer(gpu::Buffer* buffer, gpu::Format format) {
    if (gpu::DeviceContext* context = Context()) context->IASetIndexBuffer(buffer, format, 0);
}

void D3D11Renderer3DDevice::setTopology(gpu::PrimitiveTopology topology) {
    if (gpu::DeviceContext* context = Context()) context->IASetPrimitiveTopology(topology);
}

void D3D11Renderer3DDevice::bindMesh(MeshID id) { PexilEngine::GetMesh()->bind(id); }

// baseInstance shifts where the per-instance streams are read: base 100 with 3 instances takes
// matrices and colours 100-102. SV_InstanceID in the shader still starts at 0.
void D3D11Renderer3DDevice::drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex,
                                                 int32_t baseVertex, uint32_t baseInstance) {
    if (gpu::DeviceContext* context = Context())
        context->DrawIndexedInstanced(indexCount, instanceCount, startIndex, baseVertex, baseInstance);
}

void D3D11Renderer3DDevice::drawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) {
    if (gpu::DeviceContext* context = Context()) context->DrawIndexed(indexCount, startIndex, baseVertex);
}

// Any value other than GBuffer binds the 3D scene target.
void D3D11Renderer3DDevice::bindTarget(Renderer3DTarget target) {
    D3D11RenderTarget* targets = Graphics().getRenderTarget();
    if (!targets) return;
    if (target == Renderer3DTarget::GBuffer) targets->bindGBuffer();
    else targets->bindScene3D();
}

void D3D11Renderer3DDevice::setViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (D3D11RenderTarget* targets = Graphics().getRenderTarget())
        targets->setViewport(Vec2{double(x), double(y)}, Vec2{double(width), double(height)});
}

Size D3D11Renderer3DDevice::targetSize() {
    D3D11RenderTarget* targets = Graphics().getRenderTarget();
    return targets ? targets->getSize() : Size{};
}

double D3D11Renderer3DDevice::windowAspect() {
    const Size size = Window::Size();
    // Testing both sides avoids a division by zero, for instance with a minimised window; the
    // caller has to handle the 0.0 before building a projection from it. 1280 x 720 gives about
    // 1.78.
    return size.x > 0 && size.y > 0 ? double(size.x) / size.y : 0.0;
}

void D3D11Renderer3DDevice::drawLightAccumulation() { PexilEngine::GetFullScreenTriangle()->drawLightAccumulation(); }
void D3D11Renderer3DDevice::drawFinalize() { PexilEngine::GetFullScreenTriangle()->drawFinalize(); }
// The draw methods above count nothing themselves; the renderer reports its totals through these
// two calls.
void D3D11Renderer3DDevice::addDeferredDrawCalls(int32_t n) { PexilEngine::GetProfiler()->addDeferredDrawCalls(n); }
void D3D11Renderer3DDevice::addForwardDrawCalls(int32_t n) { PexilEngine::GetProfiler()->addForwardDrawCalls(n); }

}  // namespace pex
