#pragma once
// Input layouts: the input-layout component (engine slot 34) and the layout
// handle. A layout is made from an element list checked against a vertex
// shader's compiled bytes, and bound with a check against the one in force.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/Engine.hpp"
#include "core/Handle.hpp"
#include "graphics/Shader.hpp"
#include "platform/gpu/Gpu.hpp"

namespace pex {

// One element of a layout; the values are the layer's (format: DXGI format
// number; slot class: 0 per vertex, 1 per instance).
struct InputElementDesc {
    std::string semanticName;
    uint32_t semanticIndex = 0;
    uint32_t format = 0;
    uint32_t inputSlot = 0;
    uint32_t alignedByteOffset = 0;
    uint32_t inputSlotClass = 0;
    uint32_t instanceDataStepRate = 0;
};

// A layout of the input-layout component; copies share the id, the last copy
// gives it back. The null layout (id 0) detaches the layout when bound.
class InputLayout {
public:
    struct Handle {
        static constexpr int32_t kOwnerSlot = 34;
        static void Release(uint32_t id);
    };

    InputLayout();
    explicit InputLayout(uint32_t id);
    // The layout CD3D11InputLayout::create makes (the null layout on failure).
    InputLayout(std::span<const InputElementDesc> elements, const VertexShader& shader);

    uint32_t id() const { return handle_->id(); }

private:
    std::shared_ptr<PexilHandle<Handle>> handle_;
};

// The data behind a layout id.
struct D3D11InputLayout {
    gpu::Ref<gpu::InputLayout> layout;
    bool created = false;
};

class IPexilInputLayout : public IPexilComponent {
public:
    static IPexilInputLayout* Create();

    virtual bool init() = 0;
    virtual uint32_t create(std::span<const InputElementDesc> elements, const VertexShader& shader) = 0;
    virtual void release(uint32_t id) = 0;
    virtual void set(const InputLayout& layout) = 0;
};

class CD3D11InputLayout final : public IPexilInputLayout {
public:
    CD3D11InputLayout() = default;
    ~CD3D11InputLayout() override;

    // Start-up with the graphics component's device.
    bool init() override;
    // Start-up with a given device and immediate context.
    bool init(gpu::Device* device, gpu::DeviceContext* context);

    // 0 (logged) for no elements, the null shader, or a list the shader does
    // not take.
    uint32_t create(std::span<const InputElementDesc> elements, const VertexShader& shader) override;
    void release(uint32_t id) override;
    // Binds unless the layout's id is the one in force.
    void set(const InputLayout& layout) override;

private:
    gpu::Device* device_ = nullptr;
    gpu::DeviceContext* context_ = nullptr;
    HandleManager<D3D11InputLayout> layouts_{u"InputLayout"};
    InputLayout current_;
};

}  // namespace pex
