#pragma once
// The graphics layer: device, immediate context, resources, views, pipeline
// state objects, shaders, input layouts, adapters and swap chain.
//
// Objects are reference counted (AddRef/Release; an object is created with
// one reference owned by the caller). The context keeps its own reference on
// everything bound to it, so a caller may release an object while it is still
// bound. Operations report HResult codes (GpuTypes.hpp); nothing throws.
//
// Two backends carry the calls: OpenGL 3.3 core with clip control through
// EGL (the product), and a null backend that keeps textures and buffers in
// CPU memory and rasterises nothing (logic tests). Both share everything in
// this header, including the checks, the call counters and fault injection.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpu/GpuTypes.hpp"
#include "platform/gpu/ShaderContainer.hpp"

namespace pex::gpu {

class Device;
class DeviceContext;
class Adapter;
class Factory;

namespace detail {
class Backend;
struct DeviceCore;
}  // namespace detail

// ---------------------------------------------------------------------------
// Reference counting.

class Unknown {
public:
    Unknown(const Unknown&) = delete;
    Unknown& operator=(const Unknown&) = delete;

    uint32_t AddRef() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() noexcept;
    // The current count (for checks such as "no view is left").
    uint32_t RefCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

protected:
    Unknown() = default;
    virtual ~Unknown() = default;

private:
    std::atomic<uint32_t> refs_{1};
};

// A holder that releases its object. Assigning a raw pointer adds a reference.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(T* p) : p_(p) { if (p_) p_->AddRef(); }  // NOLINT: implicit on purpose
    Ref(const Ref& o) : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~Ref() { reset(); }
    Ref& operator=(const Ref& o) { Ref(o).swap(*this); return *this; }
    Ref& operator=(Ref&& o) noexcept { Ref(std::move(o)).swap(*this); return *this; }
    Ref& operator=(T* p) { Ref(p).swap(*this); return *this; }
    // Takes over a reference the caller owns (fresh from a Create call).
    static Ref adopt(T* p) { Ref r; r.p_ = p; return r; }
    void reset() { if (p_) { T* p = p_; p_ = nullptr; p->Release(); } }
    void swap(Ref& o) noexcept { std::swap(p_, o.p_); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    T** out() { reset(); return &p_; }  // for Create calls writing a new object
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(const Ref& o) const { return p_ == o.p_; }

private:
    T* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Call counters and fault injection (shared by both backends).

enum class Call : uint32_t {
    // creation
    CreateTexture2D, CreateBuffer, CreateRenderTargetView, CreateShaderResourceView, CreateDepthStencilView,
    CreateBlendState, CreateRasterizerState, CreateDepthStencilState, CreateSamplerState,
    CreateVertexShader, CreatePixelShader, CreateInputLayout,
    // context
    IASetInputLayout, IASetVertexBuffers, IASetIndexBuffer, IASetPrimitiveTopology,
    VSSetShader, PSSetShader, VSSetConstantBuffers, PSSetConstantBuffers,
    VSSetShaderResources, PSSetShaderResources, VSSetSamplers, PSSetSamplers,
    OMSetRenderTargets, OMSetBlendState, OMSetDepthStencilState, RSSetState, RSSetViewports, RSSetScissorRects,
    Draw, DrawIndexed, DrawIndexedInstanced, ClearRenderTargetView, ClearDepthStencilView,
    Map, Unmap, CopyResource, CopySubresourceRegion, UpdateSubresource,
    // swap chain
    Present, ResizeBuffers,
    // outcomes worth counting
    DrawSkipped,    // a draw that could not be carried out (no program, link failure, incomplete target)
    CopyIgnored,    // a copy between resources that do not match (ignored as specified)
    WindowSwap,     // a present that drew into the window and swapped it
    Count
};
const char* CallName(Call call) noexcept;

// ---------------------------------------------------------------------------
// Resources and views.

class DeviceChild : public Unknown {
public:
    detail::DeviceCore& core() const { return *core_; }

protected:
    explicit DeviceChild(std::shared_ptr<detail::DeviceCore> core);
    ~DeviceChild() override;
    std::shared_ptr<detail::DeviceCore> core_;
};

enum class ResourceKind : uint8_t { Texture2D, Buffer };

class Resource : public DeviceChild {
public:
    ResourceKind kind() const { return kind_; }
    // Unique for the life of the process; never reused.
    uint64_t serial() const { return serial_; }

protected:
    Resource(std::shared_ptr<detail::DeviceCore> core, ResourceKind kind);
    ResourceKind kind_;
    uint64_t serial_;
};

class Texture2D final : public Resource {
public:
    void GetDesc(Texture2DDesc* desc) const { if (desc) *desc = desc_; }

    // Layer internals.
    struct Level {
        uint32_t width = 0, height = 0;
        uint32_t rowPitch = 0;       // CPU copy only
        std::vector<uint8_t> bytes;  // staging textures and the null backend
    };
    Texture2DDesc desc_;             // MipLevels resolved
    std::vector<Level> levels_;
    uint32_t glName_ = 0;            // texture or renderbuffer
    bool renderbuffer_ = false;
    bool storagePending_ = false;    // depth-stencil: the driver's storage comes with first use
    bool multisample_ = false;
    uint32_t mappedMask_ = 0;        // bit per mapped level
    uint32_t srvBase_ = 0, srvMax_ = 0;  // mip range last applied to the GL texture
    bool backBuffer_ = false;
    bool windowOrder_ = false;       // stored blue first, as windows keep their pixels
    // A clear not done yet: done in the pass that next draws into the texture,
    // or before it is read, copied or written.
    struct PendingClear {
        bool colour = false, depth = false, stencil = false;
        uint32_t mip = 0;
        float rgba[4] = {};
        float depthValue = 0;
        uint8_t stencilValue = 0;
        bool any() const { return colour || depth || stencil; }
    } pendingClear_;

    Texture2D(std::shared_ptr<detail::DeviceCore> core, const Texture2DDesc& desc);
    ~Texture2D() override;
};

class Buffer final : public Resource {
public:
    void GetDesc(BufferDesc* desc) const { if (desc) *desc = desc_; }

    // Layer internals.
    BufferDesc desc_;
    uint32_t glName_ = 0;
    std::vector<uint8_t> shadow_;  // constant buffers, CPU-readable buffers and the null backend
    bool storagePending_ = false;  // made without contents; the driver's storage comes with first use
    bool mapped_ = false;
    MapType mapType_ = MapType::Write;

    Buffer(std::shared_ptr<detail::DeviceCore> core, const BufferDesc& desc);
    ~Buffer() override;
};

class View : public DeviceChild {
public:
    // The viewed resource, with a reference added.
    void GetResource(Resource** resource) const;
    Texture2D* texture() const { return texture_.get(); }

protected:
    View(std::shared_ptr<detail::DeviceCore> core, Texture2D* texture);
    Ref<Texture2D> texture_;
};

class RenderTargetView final : public View {
public:
    void GetDesc(RenderTargetViewDesc* desc) const { if (desc) *desc = desc_; }
    RenderTargetViewDesc desc_;
    RenderTargetView(std::shared_ptr<detail::DeviceCore> core, Texture2D* texture, const RenderTargetViewDesc& desc);
};

class DepthStencilView final : public View {
public:
    void GetDesc(DepthStencilViewDesc* desc) const { if (desc) *desc = desc_; }
    DepthStencilViewDesc desc_;
    DepthStencilView(std::shared_ptr<detail::DeviceCore> core, Texture2D* texture, const DepthStencilViewDesc& desc);
};

class ShaderResourceView final : public View {
public:
    void GetDesc(ShaderResourceViewDesc* desc) const { if (desc) *desc = desc_; }
    ShaderResourceViewDesc desc_;  // MipLevels resolved
    ShaderResourceView(std::shared_ptr<detail::DeviceCore> core, Texture2D* texture, const ShaderResourceViewDesc& desc);
};

// ---------------------------------------------------------------------------
// Pipeline state objects.

class BlendState final : public DeviceChild {
public:
    void GetDesc(BlendDesc* desc) const { if (desc) *desc = desc_; }
    BlendDesc desc_;
    BlendState(std::shared_ptr<detail::DeviceCore> core, const BlendDesc& desc) : DeviceChild(std::move(core)), desc_(desc) {}
};

class RasterizerState final : public DeviceChild {
public:
    void GetDesc(RasterizerDesc* desc) const { if (desc) *desc = desc_; }
    RasterizerDesc desc_;
    RasterizerState(std::shared_ptr<detail::DeviceCore> core, const RasterizerDesc& desc) : DeviceChild(std::move(core)), desc_(desc) {}
};

class DepthStencilState final : public DeviceChild {
public:
    void GetDesc(DepthStencilDesc* desc) const { if (desc) *desc = desc_; }
    DepthStencilDesc desc_;
    DepthStencilState(std::shared_ptr<detail::DeviceCore> core, const DepthStencilDesc& desc) : DeviceChild(std::move(core)), desc_(desc) {}
};

class SamplerState final : public DeviceChild {
public:
    void GetDesc(SamplerDesc* desc) const { if (desc) *desc = desc_; }
    SamplerDesc desc_;
    uint32_t glName_ = 0;
    SamplerState(std::shared_ptr<detail::DeviceCore> core, const SamplerDesc& desc);
    ~SamplerState() override;
};

// ---------------------------------------------------------------------------
// Shaders and input layouts.

class Shader : public DeviceChild {
public:
    const ShaderContainer& container() const { return container_; }
    uint64_t serial() const { return serial_; }
    ShaderContainer container_;
    uint32_t glName_ = 0;
    uint64_t serial_;

protected:
    Shader(std::shared_ptr<detail::DeviceCore> core, ShaderContainer container);
    ~Shader() override;
};

class VertexShader final : public Shader {
public:
    VertexShader(std::shared_ptr<detail::DeviceCore> core, ShaderContainer c) : Shader(std::move(core), std::move(c)) {}
};

class PixelShader final : public Shader {
public:
    PixelShader(std::shared_ptr<detail::DeviceCore> core, ShaderContainer c) : Shader(std::move(core), std::move(c)) {}
};

class InputLayout final : public DeviceChild {
public:
    struct Element {
        std::string semantic;
        uint32_t semanticIndex = 0;
        Format format = Format::Unknown;
        uint32_t slot = 0;
        uint32_t offset = 0;  // resolved (no append marker)
        bool perInstance = false;
        uint32_t stepRate = 0;
        uint32_t location = 0;  // attribute location from the vertex shader
    };
    std::vector<Element> elements_;
    uint64_t serial_;
    InputLayout(std::shared_ptr<detail::DeviceCore> core, std::vector<Element> elements);
};

// ---------------------------------------------------------------------------
// The immediate context. It records state; the backend resolves the recorded
// state at each draw and clear.

constexpr uint32_t kVertexBufferSlots = 16;
constexpr uint32_t kConstantBufferSlots = 14;
constexpr uint32_t kResourceSlots = 16;
constexpr uint32_t kSamplerSlots = 16;
constexpr uint32_t kRenderTargetSlots = 8;

struct StageBindings {
    std::array<Ref<Buffer>, kConstantBufferSlots> constantBuffers;
    std::array<Ref<ShaderResourceView>, kResourceSlots> resources;
    std::array<Ref<SamplerState>, kSamplerSlots> samplers;
};

struct PipelineState {
    PrimitiveTopology topology = PrimitiveTopology::Undefined;
    Ref<InputLayout> layout;
    struct VertexBufferBinding {
        Ref<Buffer> buffer;
        uint32_t stride = 0, offset = 0;
    };
    std::array<VertexBufferBinding, kVertexBufferSlots> vertexBuffers;
    Ref<Buffer> indexBuffer;
    Format indexFormat = Format::Unknown;
    uint32_t indexOffset = 0;
    Ref<VertexShader> vs;
    Ref<PixelShader> ps;
    StageBindings vsBind, psBind;
    std::array<Ref<RenderTargetView>, kRenderTargetSlots> renderTargets;
    Ref<DepthStencilView> depthStencil;
    Ref<BlendState> blend;
    float blendFactor[4] = {0, 0, 0, 0};
    uint32_t sampleMask = 0xFFFFFFFFu;
    Ref<DepthStencilState> depthStencilState;
    uint32_t stencilRef = 0;
    Ref<RasterizerState> rasterizer;
    Viewport viewport;
    uint32_t viewportCount = 0;
    Rect scissor;
    uint32_t scissorCount = 0;
};

struct DrawCall {
    enum class Kind { Arrays, Indexed, IndexedInstanced } kind = Kind::Arrays;
    uint32_t count = 0;        // vertices or indices
    uint32_t start = 0;        // first vertex or first index
    int32_t baseVertex = 0;
    uint32_t instances = 1;
    uint32_t baseInstance = 0;
};

class DeviceContext final : public DeviceChild {
public:
    // Input assembler.
    void IASetPrimitiveTopology(PrimitiveTopology topology);
    void IASetInputLayout(InputLayout* layout);
    void IASetVertexBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers, const uint32_t* strides,
                            const uint32_t* offsets);
    void IASetIndexBuffer(Buffer* buffer, Format format, uint32_t offset);

    // Shader stages.
    void VSSetShader(VertexShader* shader, const void* classInstances = nullptr, uint32_t classInstanceCount = 0);
    void PSSetShader(PixelShader* shader, const void* classInstances = nullptr, uint32_t classInstanceCount = 0);
    void VSSetConstantBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers);
    void PSSetConstantBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers);
    void VSSetShaderResources(uint32_t startSlot, uint32_t count, ShaderResourceView* const* views);
    void PSSetShaderResources(uint32_t startSlot, uint32_t count, ShaderResourceView* const* views);
    void VSSetSamplers(uint32_t startSlot, uint32_t count, SamplerState* const* samplers);
    void PSSetSamplers(uint32_t startSlot, uint32_t count, SamplerState* const* samplers);

    // Rasterizer and output merger.
    void RSSetState(RasterizerState* state);
    void RSSetViewports(uint32_t count, const Viewport* viewports);
    void RSSetScissorRects(uint32_t count, const Rect* rects);
    void OMSetRenderTargets(uint32_t count, RenderTargetView* const* views, DepthStencilView* depthStencil);
    void OMSetBlendState(BlendState* state, const float blendFactor[4], uint32_t sampleMask);
    void OMSetDepthStencilState(DepthStencilState* state, uint32_t stencilRef);

    // Draws.
    void Draw(uint32_t vertexCount, uint32_t startVertex);
    void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex);
    void DrawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndex,
                              int32_t baseVertex, uint32_t startInstance);

    // Clears: they ignore scissor, viewport, write masks and blend state.
    void ClearRenderTargetView(RenderTargetView* view, const float color[4]);
    void ClearDepthStencilView(DepthStencilView* view, uint32_t clearFlags, float depth, uint8_t stencil);

    // Resources.
    HResult Map(Resource* resource, uint32_t subresource, MapType type, uint32_t flags, MappedSubresource* mapped);
    void Unmap(Resource* resource, uint32_t subresource);
    void CopyResource(Resource* dst, Resource* src);
    void CopySubresourceRegion(Resource* dst, uint32_t dstSubresource, uint32_t dstX, uint32_t dstY, uint32_t dstZ,
                               Resource* src, uint32_t srcSubresource, const Box* srcBox);
    void UpdateSubresource(Resource* dst, uint32_t dstSubresource, const Box* dstBox, const void* data,
                           uint32_t rowPitch, uint32_t depthPitch);

    void ClearState();
    void Flush();

    // What is bound now (tests and the engine's own checks).
    const PipelineState& state() const { return state_; }

    explicit DeviceContext(std::shared_ptr<detail::DeviceCore> core);
    ~DeviceContext() override;

private:
    void setStageSrvs(StageBindings& stage, uint32_t start, uint32_t count, ShaderResourceView* const* views);
    void draw(const DrawCall& call, Call counter);
    PipelineState state_;
};

// ---------------------------------------------------------------------------
// The device.

class DxgiDevice;

class Device final : public Unknown {
public:
    HResult CreateTexture2D(const Texture2DDesc* desc, const SubresourceData* initialData, Texture2D** texture);
    HResult CreateBuffer(const BufferDesc* desc, const SubresourceData* initialData, Buffer** buffer);
    HResult CreateRenderTargetView(Resource* resource, const RenderTargetViewDesc* desc, RenderTargetView** view);
    HResult CreateShaderResourceView(Resource* resource, const ShaderResourceViewDesc* desc, ShaderResourceView** view);
    HResult CreateDepthStencilView(Resource* resource, const DepthStencilViewDesc* desc, DepthStencilView** view);
    HResult CreateBlendState(const BlendDesc* desc, BlendState** state);
    HResult CreateRasterizerState(const RasterizerDesc* desc, RasterizerState** state);
    HResult CreateDepthStencilState(const DepthStencilDesc* desc, DepthStencilState** state);
    HResult CreateSamplerState(const SamplerDesc* desc, SamplerState** state);
    HResult CreateVertexShader(const void* bytecode, size_t size, const void* classLinkage, VertexShader** shader);
    HResult CreatePixelShader(const void* bytecode, size_t size, const void* classLinkage, PixelShader** shader);
    HResult CreateInputLayout(const InputElementDesc* elements, uint32_t count, const void* vsBytecode, size_t vsSize,
                              InputLayout** layout);
    // `*qualityLevels` is 0 when the count is not supported for the format.
    HResult CheckMultisampleQualityLevels(Format format, uint32_t sampleCount, uint32_t* qualityLevels);
    // The largest width or height a 2D texture may have on this device.
    uint32_t MaxTexture2DSize() const;
    void GetImmediateContext(DeviceContext** context);
    FeatureLevel GetFeatureLevel() const { return featureLevel_; }
    // The DXGI side of the device.
    HResult QueryInterface(DxgiDevice** dxgiDevice);

    // Call counters and injected results.
    uint64_t CallCount(Call call) const;
    void ResetCallCounts();
    // The n-th call of `call` from now on (1 = the next one) returns `result`
    // instead of doing its work. Works for the Create* calls, Map and Present;
    // a Present result that is not a failure (kOccluded) is still returned
    // after the present was made.
    void InjectResult(Call call, uint32_t nth, HResult result);
    // Extra bytes at the end of every staging row (tests of row-by-row copies).
    void SetStagingPitchPadding(uint32_t bytes);

    // Thread hand-over of the rendering context (the GL context is current on
    // one thread at a time). The device is made on the window thread, which
    // releases it after start-up; the first call on the main thread takes it
    // over; the main thread releases it before it ends, and the window thread
    // takes it back to destroy the device. A call from a thread while another
    // thread holds the context is refused (logged, no effect).
    void ReleaseCurrentThread();
    bool IsCurrentOnThisThread() const;

    bool isNull() const;
    detail::DeviceCore& core() const { return *core_; }
    const std::shared_ptr<detail::DeviceCore>& sharedCore() const { return core_; }

    Device(std::shared_ptr<detail::DeviceCore> core, FeatureLevel level, Adapter* adapter);
    ~Device() override;

private:
    std::shared_ptr<detail::DeviceCore> core_;
    FeatureLevel featureLevel_;
    Ref<Adapter> adapter_;
    Ref<DeviceContext> context_;
};

// ---------------------------------------------------------------------------
// Adapters, outputs, factory and swap chain.

class Output final : public Unknown {
public:
    // First call with modes == null gives the count; then fills up to *count modes.
    HResult GetDisplayModeList(Format format, uint32_t flags, uint32_t* count, ModeDesc* modes);
    HResult GetDesc(OutputDesc* desc);
    Output() = default;
};

class Adapter final : public Unknown {
public:
    HResult GetDesc(AdapterDesc* desc);
    HResult GetDesc1(AdapterDesc* desc) { return GetDesc(desc); }
    // kNotFound for any index but 0.
    HResult EnumOutputs(uint32_t index, Output** output);
    HResult GetParent(Factory** factory);

    Adapter(Factory* factory, const AdapterDesc& desc, uint32_t index);
    ~Adapter() override;
    uint32_t index() const { return index_; }

private:
    Factory* factory_;  // referenced
    AdapterDesc desc_;
    uint32_t index_;
};

class SwapChain;

class Factory final : public Unknown {
public:
    // kNotFound past the last adapter.
    HResult EnumAdapters1(uint32_t index, Adapter** adapter);
    HResult EnumAdapters(uint32_t index, Adapter** adapter) { return EnumAdapters1(index, adapter); }
    HResult CreateSwapChain(Device* device, SwapChainDesc* desc, SwapChain** swapChain);
    HResult MakeWindowAssociation(PresentTarget* window, uint32_t flags);
    Factory();
    ~Factory() override;

private:
    std::vector<AdapterDesc> adapters_;
};

class DxgiDevice final : public Unknown {
public:
    HResult GetAdapter(Adapter** adapter);
    explicit DxgiDevice(Device* device, Adapter* adapter);
    ~DxgiDevice() override;

private:
    Ref<Device> device_;
    Ref<Adapter> adapter_;
};

// Where a windowed swap chain shows its frames. The window layer implements it.
// When the target names an X11 window that the device can render into, the
// swap chain draws the back buffer into that window and swaps it, asking the
// target only whether the window can show anything; otherwise Present calls
// present() on the presenting thread with the back buffer's pixels, RGBA8, top
// row first, rows `pitch` bytes apart, valid during the call only.
class PresentTarget {
public:
    virtual ~PresentTarget() = default;
    // kOk when shown, kOccluded when the window cannot show anything now
    // (minimised), a failure when the window is gone.
    virtual HResult present(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t pitch) = 0;
    // The same answer without a frame, for a swap chain that shows its frames itself.
    virtual HResult state() = 0;
    // The X11 window to render into, 0 for none.
    virtual uint64_t nativeWindow() { return 0; }
};

// Called by the window layer when its windows are X11 windows (true) and when
// its video ends (false): hardware devices made meanwhile render on the X
// display, so that swap chains can present straight into the window.
void UseX11WindowSystem(bool on);
// Opens the display hardware devices render on and learns its renderer, the
// slow part of a device's first creation (the driver is loaded then). Any
// thread may call it, ahead of the device; what it opens is kept for the
// process and used by the devices made later.
void PrepareRenderer();
// Mesa's software rasteriser runs a thread per processor, and every pass of a
// frame wakes them all: for the engine's frames (a few passes over a target
// the size of the window) waking more than three costs more than it gains,
// an idle frame most of all. Makes three its default where the user has not
// set one. Call while the process has a single thread, before the first
// device.
void SetSoftwareRasterizerDefaults();

class SwapChain final : public Unknown {
public:
    // kOk, kOccluded, or a failure. The back buffer keeps its contents.
    HResult Present(uint32_t syncInterval, uint32_t flags);
    // Buffer 0 with a reference added.
    HResult GetBuffer(uint32_t index, Texture2D** buffer);
    // kInvalidCall while anything but the swap chain holds the back buffer.
    HResult ResizeBuffers(uint32_t bufferCount, uint32_t width, uint32_t height, Format format, uint32_t flags);
    HResult ResizeTarget(const ModeDesc* mode);
    HResult SetFullscreenState(bool fullscreen, Output* output);
    HResult GetDesc(SwapChainDesc* desc);

    SwapChain(Device* device, const SwapChainDesc& desc);
    ~SwapChain() override;
    HResult init();

private:
    HResult makeBackBuffer(uint32_t width, uint32_t height, Format format);
    void pace();
    Ref<Device> device_;
    SwapChainDesc desc_;
    bool windowSurface_ = false;  // frames go straight into the target's window
    Ref<Texture2D> backBuffer_;
    std::vector<uint8_t> pixels_;
    int64_t lastPresentNs_ = 0;
};

// ---------------------------------------------------------------------------
// Entry points, reached through the module shim as the engine expects
// ("d3d11.dll" → "D3D11CreateDevice", "dxgi.dll" → "CreateDXGIFactory1").

using CreateDeviceFunction = HResult (*)(Adapter* adapter, DriverType driverType, void* software, uint32_t flags,
                                         const FeatureLevel* featureLevels, uint32_t featureLevelCount,
                                         uint32_t sdkVersion, Device** device, FeatureLevel* featureLevel,
                                         DeviceContext** context);
using CreateFactoryFunction = HResult (*)(Factory** factory);

HResult CreateDevice(Adapter* adapter, DriverType driverType, void* software, uint32_t flags,
                     const FeatureLevel* featureLevels, uint32_t featureLevelCount, uint32_t sdkVersion,
                     Device** device, FeatureLevel* featureLevel, DeviceContext** context);
HResult CreateFactory(Factory** factory);

struct Module;
// A module of the runtime by name ("d3d11.dll", "dxgi.dll"); null for any other
// name or one hidden by the seam. Nothing is loaded from disk.
Module* LoadModule(std::u16string_view name);
void* GetModuleProc(Module* module, std::string_view name);
void FreeModule(Module* module);

enum class BackendKind { OpenGL, Null };

// Seams for tests and for the window layer.
namespace RuntimeSeam {
// Which backend CreateDevice makes (default OpenGL).
void SetBackend(BackendKind kind);
BackendKind GetBackend();
// A scripted adapter list (empty vector: back to the real one).
void SetAdapters(std::vector<AdapterDesc> adapters);
// Arguments of a CreateDevice call, as the hook sees them. adapterIndex is the
// enumeration index of the adapter given, or -1 for none.
struct CreateDeviceCall {
    int32_t adapterIndex = -1;
    DriverType driverType = DriverType::Unknown;
    uint32_t flags = 0;
};
// Called first by every CreateDevice; a failure result is returned as the
// call's result. Null: no hook.
void SetCreateDeviceHook(std::function<HResult(const CreateDeviceCall&)> hook);
void HideModule(std::u16string_view name);
void HideProc(std::string_view name);
// Sample counts the null backend supports (each with one quality level).
void SetNullSampleCounts(std::vector<uint32_t> counts);
// The same for one format only, taking precedence over the list above.
void SetNullFormatSampleCounts(Format format, std::vector<uint32_t> counts);
// The null backend's largest 2D texture side (default 16384).
void SetNullMaxTextureSize(uint32_t size);
// Display modes output 0 reports (default: one mode of 640 x 480 at 60 Hz).
void SetDisplayModes(std::vector<ModeDesc> modes);
// Present(1) waits until about 1/60 s has passed since the previous present.
// Tests switch it off, or give a clock and a sleep of their own (nanoseconds).
void SetPresentPacing(bool on);
void SetPacingClock(std::function<int64_t()> now, std::function<void(int64_t)> sleep);
// The renderer name the layer reports and judges devices by, in place of the
// backend's own.
void SetRendererName(std::u16string name);
// Everything back to the defaults.
void Reset();
}  // namespace RuntimeSeam

// True for a renderer that rasterises on the CPU (Mesa's llvmpipe, softpipe,
// swrast). CreateDevice makes such a renderer only as the WARP driver type:
// a hardware or adapter request fails with kUnsupported.
bool IsSoftwareRasterizer(std::u16string_view renderer);

}  // namespace pex::gpu
