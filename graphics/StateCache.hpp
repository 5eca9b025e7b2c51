#pragma once
// The four pipeline-state caches owned by the graphics component.
//
// Each turns a packed state (graphics/RenderState.hpp) into its state object
// on first use, keeps the object for later sets, and binds only when the value
// differs from the one in force. The value in force mirrors what was last bound
// through the cache; every state change of the engine's renderers goes through
// here, which keeps the mirror true. A state object that cannot be made is
// silently not bound: the previous state stays and the value is tried again at
// its next set.
//
// Main thread only, after start-up.

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "core/Geometry.hpp"
#include "graphics/RenderState.hpp"
#include "platform/gpu/Gpu.hpp"

namespace pex {

// The descriptions the packed values stand for.
gpu::BlendDesc MakeBlendDesc(BlendState state);
gpu::RasterizerDesc MakeRasterizerDesc(RasterizerState state);
gpu::DepthStencilDesc MakeDepthStencilDesc(DepthStencilState state);
gpu::SamplerDesc MakeSamplerDesc(SamplerState state);

namespace detail {

struct PackedStateHash {
    template <class Key>
    size_t operator()(const Key& key) const noexcept {
        uint64_t h = key.bits() * 0x9E3779B97F4A7C15ull;
        return size_t(h ^ (h >> 32));
    }
};

// Packed value -> state object, each object referenced once by the map. With
// a limit, the map is emptied (every object released) before an object is
// added to a full map.
template <class Key, class Object>
class StateObjectMap {
public:
    explicit StateObjectMap(size_t limit) : limit_(limit) {}

    // The object of `key`, made by `make(Object**)` when missing; null when
    // making fails (nothing is stored then).
    template <class Make>
    Object* get(const Key& key, Make&& make) {
        if (auto it = objects_.find(key); it != objects_.end()) return it->second.get();
        gpu::Ref<Object> object;
        if (gpu::Failed(make(object.out())) || !object) return nullptr;
        if (limit_ != 0 && objects_.size() >= limit_) objects_.clear();
        return objects_.emplace(key, std::move(object)).first->second.get();
    }
    Object* find(const Key& key) const {
        auto it = objects_.find(key);
        return it == objects_.end() ? nullptr : it->second.get();
    }

private:
    size_t limit_;
    std::unordered_map<Key, gpu::Ref<Object>, PackedStateHash> objects_;
};

}  // namespace detail

// The most objects the rasterizer, depth-stencil and sampler caches hold.
inline constexpr size_t kStateCacheLimit = 1024;

class D3D11BlendState {
public:
    // A value no caller uses, so the first real set makes and binds its object.
    static constexpr BlendState kInitial = BlendState(0x22082600);

    // The device and immediate context (not referenced; they outlive the cache).
    void init(gpu::Device* device, gpu::DeviceContext* context);
    // Binds with blend factor (0, 0, 0, 0) and sample mask 0xFFFFFFFF.
    void set(BlendState state);

private:
    gpu::Device* device_ = nullptr;
    gpu::DeviceContext* context_ = nullptr;
    detail::StateObjectMap<BlendState, gpu::BlendState> objects_{0};
    BlendState current_ = kInitial;
};

class D3D11RasterizerState {
public:
    static constexpr RasterizerState kInitial = RasterizerState(12, 0);

    void init(gpu::Device* device, gpu::DeviceContext* context);
    void set(RasterizerState state);
    // One scissor rectangle {x, y, x + w, y + h}; it takes effect only while
    // the bound state has ScissorEnable.
    void setScissorRect(const Rect& rect);

private:
    gpu::Device* device_ = nullptr;
    gpu::DeviceContext* context_ = nullptr;
    detail::StateObjectMap<RasterizerState, gpu::RasterizerState> objects_{kStateCacheLimit};
    RasterizerState current_ = kInitial;
};

class D3D11DepthStencilState {
public:
    static constexpr DepthStencilState kInitial = DepthStencilState(0x00000000, 0x11811000);

    void init(gpu::Device* device, gpu::DeviceContext* context);
    // Binds with the current stencil reference.
    void set(DepthStencilState state);
    // The stencil reference; rebinds the state in force with it. Before any
    // state has been set, the value is only kept for the next set.
    void setStencilValue(uint8_t value);

private:
    gpu::Device* device_ = nullptr;
    gpu::DeviceContext* context_ = nullptr;
    detail::StateObjectMap<DepthStencilState, gpu::DepthStencilState> objects_{kStateCacheLimit};
    DepthStencilState current_ = kInitial;
    uint8_t stencilValue_ = 0;
};

class D3D11SamplerState {
public:
    static constexpr uint32_t kSlots = kSamplerSlots2D;
    static constexpr SamplerState kInitial = SamplerState(0x10000000);

    D3D11SamplerState() {
        vs_.fill(kInitial);
        ps_.fill(kInitial);
    }
    // Also puts the initial value in all 16 slots.
    void init(gpu::Device* device, gpu::DeviceContext* context);
    // Slot 0-7 of the vertex or pixel stage; each stage keeps its own values.
    // Other slots are ignored.
    void setVS(uint32_t slot, SamplerState state);
    void setPS(uint32_t slot, SamplerState state);

private:
    void set(bool pixel, uint32_t slot, SamplerState state);

    gpu::Device* device_ = nullptr;
    gpu::DeviceContext* context_ = nullptr;
    detail::StateObjectMap<SamplerState, gpu::SamplerState> objects_{kStateCacheLimit};
    std::array<SamplerState, kSlots> vs_;
    std::array<SamplerState, kSlots> ps_;
};

}  // namespace pex
