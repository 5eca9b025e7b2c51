/*
 * Takes the place of the graphics device during replay, so that a test can compare the exact order
 * of calls as text. State, binding and draw calls end up as strings in one list, mostly through a
 * shared variadic helper, while size queries and draw-call counters stay out of it. Uploaded bytes
 * are copied, so they remain readable after the caller reuses its memory. The fail flags act after
 * the call is written down, which keeps refused attempts visible. The list grows until a test
 * clears it.
 */
#pragma once
// A 3D replay device that does nothing but write down each call as one short
// line ("draw 36 2 0 0 5"), with the bytes written to buffers and constant
// buffers kept for inspection. Buffers it makes live on a null-backend
// device of its own.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/gpu/GpuTestUtil.hpp"
#include "render3d/Renderer3DDevice.hpp"

namespace pex::test {

class RecordingDevice3D final : public IRenderer3DDevice {
public:
    std::vector<std::string> calls;
    // Last bytes uploaded to each constant buffer, by its size.
    std::map<uint32_t, std::vector<uint8_t>> constants;
    // Bytes written through writeBuffer, per buffer token.
    std::map<const void*, std::vector<uint8_t>> buffers;
    // Size and aspect are independent fields; a test that changes one has to change the other if
    // they are to agree.
    Size size{640, 480};
    double aspect = 640.0 / 480.0;
    // A failed write is still logged, but leaves the stored bytes as they were.
    bool failWrites = false;
    // Affects both kinds of creation: buffers come back null and input layouts report false.
    bool failCreate = false;
    int32_t deferredDraws = 0, forwardDraws = 0;

    // The calls whose line starts with `prefix`.
    std::vector<std::string> only(const std::string& prefix) const {
        // Plain text comparison, so "draw" also finds "drawindexed" lines; pass "draw " with the
        // space to get the instanced draws alone.
        std::vector<std::string> out;
        for (auto& c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        return out;
    }
    template <class T>
    T constant(uint32_t bufferSize, uint32_t offset) const {
        // The zero value is returned when no buffer of that size was uploaded or the read would
        // pass its end: in 32 bytes a float at offset 28 is read, one at 32 is not. A zero result
        // alone therefore does not prove an upload. T must be trivially copyable.
        T value{};
        auto it = constants.find(bufferSize);
        if (it != constants.end() && offset + sizeof(T) <= it->second.size())
            std::memcpy(&value, it->second.data() + offset, sizeof(T));
        return value;
    }

    void setBlendState(BlendState s) override { log("blend", s.value); }
    void setRasterizerState(RasterizerState s) override { log("raster", s.bits()); }
    void setDepthStencilState(DepthStencilState s) override { log("depth", s.depth, s.stencil); }
    // std::to_string turns the uint8_t into a number, so 9 is logged as "9" and not as a
    // character.
    void setStencilValue(uint8_t v) override { log("stencil", v); }
    void setScissorRect(const Rect& r) override { log("scissor", r.x, r.y, r.w, r.h); }
    void setSampler(ShaderStage st, uint32_t slot, SamplerState s) override {
        // Any stage other than Pixel is logged as a vertex one, here and in the texture and
        // constant buffer calls.
        log(st == ShaderStage::Pixel ? "pssampler" : "vssampler", slot, s.value);
    }
    void setTexture(ShaderStage st, uint32_t slot, uint32_t id) override {
        log(st == ShaderStage::Pixel ? "pstexture" : "vstexture", slot, id);
    }
    void setEngineVS(uint32_t i) override { log("enginevs", i); }
    void setEnginePS(uint32_t i) override { log("engineps", i); }
    void setVS(uint32_t id) override { log("vs", id); }
    void setPS(uint32_t id) override { log("ps", id); }
    void setConstantBuffer(ShaderStage st, uint32_t slot, const ConstantBufferBase&) override {
        log(st == ShaderStage::Pixel ? "pscb" : "vscb", slot);
    }
    bool updateConstantBuffer(const ConstantBufferBase&, const void* data, uint32_t bytes) override {
        log("update", bytes);
        auto* p = static_cast<const uint8_t*>(data);
        // Keyed by byte count alone, so a second buffer of equal size replaces the first. Use
        // different sizes when both must be inspected.
        constants[bytes].assign(p, p + bytes);
        return true;
    }
    void setInputLayout(const InputLayout& layout) override { log("layout", layout.id()); }
    // Hands back the null layout (the fake draws nothing).
    bool createInputLayout(std::span<const InputElementDesc> elements, uint32_t vs, InputLayout&) override {
        log("createlayout", elements.size(), vs);
        return !failCreate;
    }
    gpu::Ref<gpu::Buffer> createDynamicBuffer(uint32_t bytes, uint32_t bind) override {
        log("create", bytes, bind);
        gpu::Ref<gpu::Buffer> buffer;
        if (failCreate) return buffer;
        // Made on the first successful request and kept for later ones, so tests without buffers
        // start no backend.
        if (!null_) null_ = test::gpu::MakeDevice(gpu::BackendKind::Null);
        gpu::BufferDesc desc;
        desc.ByteWidth = bytes;
        desc.Usage = gpu::Usage::Dynamic;
        desc.BindFlags = bind;
        desc.CPUAccessFlags = gpu::CpuAccess::Write;
        null_.device->CreateBuffer(&desc, nullptr, buffer.out());
        return buffer;
    }
    // Discard changes only the logged word. The store is not cleared, so bytes behind a short
    // discarding write still come from earlier writes.
    bool writeBuffer(gpu::Buffer* b, bool discard, uint32_t offset, const void* data, uint32_t bytes) override {
        log(discard ? "discard" : "append", offset, bytes);
        if (failWrites) return false;
        auto& store = buffers[b];
        // Grows but never shrinks, and a gap is filled with zeros: 64 stored bytes and a write of
        // 16 at offset 96 give 112.
        if (store.size() < offset + bytes) store.resize(offset + bytes);
        std::memcpy(store.data() + offset, data, bytes);
        return true;
    }
    // Only the start slot and the strides are written, for example "vertexbuffers 1 64 16"; the
    // line does not tell which buffers were bound.
    void setVertexBuffers(uint32_t start, uint32_t count, gpu::Buffer* const*, const uint32_t* strides) override {
        std::string s = "vertexbuffers " + std::to_string(start);
        // GCC 12 at -O3 sees an overlapping copy inside std::string's
        // operator+ that cannot happen: a false positive of -Wrestrict.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        for (uint32_t i = 0; i < count; ++i) s += " " + std::to_string(strides[i]);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        calls.push_back(s);
    }
    void setIndexBuffer(gpu::Buffer*, gpu::Format f) override { log("indexbuffer", uint32_t(f)); }
    void setTopology(gpu::PrimitiveTopology t) override { log("topology", uint32_t(t)); }
    void bindMesh(MeshID id) override { log("mesh", id); }
    void drawIndexedInstanced(uint32_t count, uint32_t instances, uint32_t start, int32_t baseVertex,
                              uint32_t baseInstance) override {
        log("draw", count, instances, start, baseVertex, baseInstance);
    }
    void drawIndexed(uint32_t count, uint32_t start, int32_t baseVertex) override {
        log("drawindexed", count, start, baseVertex);
    }
    void bindTarget(Renderer3DTarget t) override { log(t == Renderer3DTarget::GBuffer ? "gbuffer" : "scene3d"); }
    void setViewport(int32_t x, int32_t y, int32_t w, int32_t h) override { log("viewport", x, y, w, h); }
    Size targetSize() override { return size; }
    double windowAspect() override { return aspect; }
    void drawLightAccumulation() override { log("lightpass"); }
    void drawFinalize() override { log("finalize"); }
    void addDeferredDrawCalls(int32_t n) override { deferredDraws += n; }
    void addForwardDrawCalls(int32_t n) override { forwardDraws += n; }

private:
    test::gpu::DeviceAndContext null_;

    // The fold runs left to right, so numbers appear in argument order, and a call without
    // arguments leaves the bare name. Arguments must be something std::to_string accepts, which is
    // why callers cast enums to uint32_t.
    template <class... Args>
    void log(const char* name, Args... args) {
        std::string s = name;
        // As in setVertexBuffers: a false -Wrestrict of GCC 12.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        ((s += " " + std::to_string(args)), ...);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        calls.push_back(s);
    }
};

}  // namespace pex::test
