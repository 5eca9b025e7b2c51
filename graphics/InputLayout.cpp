/*
 * Turns element lists into GPU input layouts kept under ids and binds them on a device context.
 * The handle constructor calls create, which fetches the vertex shader's bytes, builds a record in
 * MakeLayout and stores it in layouts_; Handle::Release leads back to the component, which erases
 * the record. set looks the id up in the same table and keeps the bound layout in current_. init
 * must supply the device and context before create or set can have any effect on the GPU.
 */
#include "graphics/InputLayout.hpp"

#include <vector>

#include "core/Logger.hpp"
#include "core/Profiler.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Graphics.hpp"

namespace pex {

namespace {

constexpr const char16_t* kCreateFailed = u"InputLayout の作成に失敗しました。";

// The record of one layout; a failure is logged here and leaves `created` false.
std::shared_ptr<D3D11InputLayout> MakeLayout(gpu::Device* device, std::span<const InputElementDesc> elements,
                                             const ByteArray& vsBytecode) {
    auto data = std::make_shared<D3D11InputLayout>();
    std::vector<gpu::InputElementDesc> descs(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        const InputElementDesc& e = elements[i];
        gpu::InputElementDesc& d = descs[i];
        d.SemanticName = e.semanticName.c_str();  // valid while `elements` lives
        d.SemanticIndex = e.semanticIndex;
        d.Format = gpu::Format(e.format);
        d.InputSlot = e.inputSlot;
        d.AlignedByteOffset = e.alignedByteOffset;
        d.InputSlotClass = gpu::InputClassification(e.inputSlotClass);
        d.InstanceDataStepRate = e.instanceDataStepRate;
    }
    // A null device takes the same path as a refused description: created stays false, and create
    // then returns 0.
    if (device && gpu::Succeeded(device->CreateInputLayout(descs.data(), uint32_t(descs.size()), vsBytecode.data(),
                                                           size_t(vsBytecode.size()), data->layout.out())))
        data->created = true;
    else
        Logger::WriteLiteral(LogLevel::fail, kCreateFailed);
    return data;
}

}  // namespace

// ---------------------------------------------------------------------------
// Handle.

void InputLayout::Handle::Release(uint32_t id) { PexilEngine::GetInputLayout()->release(id); }

InputLayout::InputLayout() : handle_(MakeHandle<Handle>()) {}
InputLayout::InputLayout(uint32_t id) : handle_(MakeHandle<Handle>(id)) {}
// Delegating first makes this the null layout, so a dead component or a 0 from create leaves a
// usable handle with id 0.
InputLayout::InputLayout(std::span<const InputElementDesc> elements, const VertexShader& shader) : InputLayout() {
    if (!PexilEngine::IsAlive(34)) return;
    if (uint32_t id = PexilEngine::GetInputLayout()->create(elements, shader)) handle_ = MakeHandle<Handle>(id);
}

// ---------------------------------------------------------------------------
// The component.

IPexilInputLayout* IPexilInputLayout::Create() { return new CD3D11InputLayout(); }

CD3D11InputLayout::~CD3D11InputLayout() {
    // Dropped while layouts_ is still intact, because giving up the last copy can call release,
    // which erases from that table.
    current_ = InputLayout();
    layouts_.clear();
}

// Succeeds even without a graphics component or device: the pointers are then null, create fails
// with 0 and set returns early.
bool CD3D11InputLayout::init() {
    IPexilGraphics* graphics = PexilEngine::IsAlive(31) ? PexilEngine::GetGraphics() : nullptr;
    D3D11Device* device = graphics ? graphics->getDevice() : nullptr;
    return init(device ? device->device() : nullptr, device ? device->context() : nullptr);
}

bool CD3D11InputLayout::init(gpu::Device* device, gpu::DeviceContext* context) {
    device_ = device;
    context_ = context;
    layouts_.setNullData(std::make_shared<D3D11InputLayout>());
    return true;
}

uint32_t CD3D11InputLayout::create(std::span<const InputElementDesc> elements, const VertexShader& shader) {
    if (elements.empty()) {
        Logger::WriteLiteral(LogLevel::fail, u"空の InputElementDesc から InputLayout を作成することはできません。");
        return 0;
    }
    if (shader.id() == 0) {
        Logger::WriteLiteral(LogLevel::fail, u"空の VertexShader から InputLayout を作成することはできません。");
        return 0;
    }
    ByteArray bytecode;
    if (PexilEngine::IsAlive(33)) bytecode = PexilEngine::GetShader()->getBinaryVS(shader.id());
    auto data = MakeLayout(device_, elements, bytecode);
    if (!data->created) {
        Logger::WriteLiteral(LogLevel::fail, kCreateFailed);
        return 0;
    }
    return layouts_.add(std::move(data));
}

void CD3D11InputLayout::release(uint32_t id) {
    // The null layout has no record of its own to give back, so neither the table nor the profiler
    // hears of it.
    if (id == 0) return;
    layouts_.erase(id);
    if (PexilEngine::IsAlive(23)) PexilEngine::GetProfiler()->onAssetReleased();
}

void CD3D11InputLayout::set(const InputLayout& layout) {
    // Ids are compared, not contents. With id 5 in force, setting 5 again makes no GPU call, while
    // setting 0 binds null. Without a context current_ stays unchanged, so it never names a layout
    // that was not bound.
    if (layout.id() == current_.id() || !context_) return;
    auto data = layouts_.get(layout.id());
    context_->IASetInputLayout(data ? data->layout.get() : nullptr);
    // The copy shares ownership, so the id in force is not given back while the comparison above
    // relies on it.
    current_ = layout;
}

}  // namespace pex
