// The device: object creation with the checks Direct3D makes, shared by both
// backends; reference counting and the objects' lifetimes.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "core/CharacterSet.hpp"
#include "core/Logger.hpp"
#include "platform/gpu/GpuInternal.hpp"

namespace pex::gpu {

namespace detail {

// Gives each caller a distinct number, starting at 1, for resources, shaders and input layouts.
// Relaxed ordering is enough because only uniqueness matters, not the order seen between threads.
uint64_t NextSerial() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Entry point of the Create methods and Map: counts the call, then returns a result planted by
// InjectResult if one is due, else kOk. Callers stop only on a failing result, so an injected
// success code lets the call go on as usual.
HResult DeviceCore::enter(Call c) {
    count(c);
    std::lock_guard lock(injectMutex);
    HResult r = kOk;
    bool due = false;
    for (auto it = injections.begin(); it != injections.end();) {
        // The countdown touches entries for this call only, thanks to the order of the two
        // conditions. An entry for Map with remaining 2 drops to 1 on the first Map and fires on
        // the second.
        if (it->call == c && --it->remaining == 0) {
            // If several entries fall due on the same call, the one injected first supplies the
            // result, and all of them are removed.
            if (!due) r = it->result;
            due = true;
            it = injections.erase(it);
        } else {
            ++it;
        }
    }
    return r;
}

// Logs each distinct text once per process, so an error repeated every frame doesn't flood the
// log. Texts are remembered for good, so pass fixed messages, not ones with changing numbers in
// them.
void LogLayerError(const char* text) {
    static std::mutex mutex;
    static std::set<std::string> seen;
    {
        // The lock covers just the lookup and is released before the logger runs, so a slow log
        // write doesn't hold up other threads.
        std::lock_guard lock(mutex);
        if (!seen.insert(text).second) return;
    }
    Logger::Write(LogLevel::error, u"gpu: " + CharacterSet::FromUTF8(text));
}

}  // namespace detail

namespace {

// Indexed by the value of Call, so the names must stand in the order of its enumerators.
const char* const kCallNames[] = {
    "CreateTexture2D", "CreateBuffer", "CreateRenderTargetView", "CreateShaderResourceView", "CreateDepthStencilView",
    "CreateBlendState", "CreateRasterizerState", "CreateDepthStencilState", "CreateSamplerState",
    "CreateVertexShader", "CreatePixelShader", "CreateInputLayout",
    "IASetInputLayout", "IASetVertexBuffers", "IASetIndexBuffer", "IASetPrimitiveTopology",
    "VSSetShader", "PSSetShader", "VSSetConstantBuffers", "PSSetConstantBuffers",
    "VSSetShaderResources", "PSSetShaderResources", "VSSetSamplers", "PSSetSamplers",
    "OMSetRenderTargets", "OMSetBlendState", "OMSetDepthStencilState", "RSSetState", "RSSetViewports",
    "RSSetScissorRects", "Draw", "DrawIndexed", "DrawIndexedInstanced", "ClearRenderTargetView",
    "ClearDepthStencilView", "Map", "Unmap", "CopyResource", "CopySubresourceRegion", "UpdateSubresource",
    "Present", "ResizeBuffers", "DrawSkipped", "CopyIgnored", "WindowSwap",
};
// Catches a missing or surplus name, but not two names in the wrong order.
static_assert(std::size(kCallNames) == size_t(Call::Count));

constexpr uint32_t kMaxTextureSize = 16384;

// Counts the levels down to 1x1, halving with rounding down and holding each side at 1 or more.
// For 5x3 the levels are 5x3, 2x1 and 1x1, so the result is 3.
uint32_t FullMipCount(uint32_t w, uint32_t h) {
    uint32_t n = 1;
    while (w > 1 || h > 1) {
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
        ++n;
    }
    return n;
}

// Accepts 1 to 19 except 12 and 13. These checks work on the raw number because a caller can cast
// any integer to the enum.
bool ValidBlend(Blend b) {
    uint32_t v = uint32_t(b);
    return v >= 1 && v <= 19 && v != 12 && v != 13;
}
bool ValidBlendOp(BlendOp op) { return uint32_t(op) >= 1 && uint32_t(op) <= 5; }
bool ValidFunc(ComparisonFunc f) { return uint32_t(f) >= 1 && uint32_t(f) <= 8; }
bool ValidStencilOp(StencilOp op) { return uint32_t(op) >= 1 && uint32_t(op) <= 8; }
bool ValidAddress(TextureAddressMode m) { return uint32_t(m) >= 1 && uint32_t(m) <= 5; }
bool ValidFilter(Filter f) {
    // The accepted values aren't contiguous, so they are listed one by one; a range test would let
    // through values in between, such as 0x02.
    switch (uint32_t(f)) {
    case 0x00: case 0x01: case 0x04: case 0x05: case 0x10: case 0x11: case 0x14: case 0x15: case 0x55: return true;
    default: return false;
    }
}

// Vertex formats an input layout may use, with their component class (0 float, 1 uint).
bool VertexFormat(Format f, uint8_t* cls) {
    switch (f) {
    case Format::R32G32B32A32_Float: case Format::R32G32B32_Float: case Format::R32G32_Float:
    case Format::R32_Float: case Format::R8G8B8A8_Unorm: case Format::R16G16B16A16_Float:
    case Format::R16G16_Float: case Format::R16_Float: case Format::R8_Unorm:
        *cls = 0;
        return true;
    case Format::R32_Uint: case Format::R16_Uint:
        *cls = 1;
        return true;
    default:
        return false;
    }
}

// Compares semantic names without regard to case, folding ASCII letters only and so independent of
// the locale: "TexCoord" equals "TEXCOORD".
bool SameSemantic(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return true;
}

// The checks every view of a 2D texture starts with. Fills `desc` from
// `descIn` (or the texture's dimension when there is none), takes the
// texture's format where the description leaves it unknown, and gives the
// texture when it has `bindFlag`, the format matches and the dimension agrees
// with its sampling; null otherwise.
template <class Desc, class Dimension>
Texture2D* ViewedTexture(Resource* resource, uint32_t bindFlag, const Desc* descIn, Dimension multisampled,
                         Dimension single, Desc* desc) {
    if (!resource || resource->kind() != ResourceKind::Texture2D) return nullptr;
    auto* tex = static_cast<Texture2D*>(resource);
    if (!(tex->desc_.BindFlags & bindFlag)) return nullptr;
    // Set before the caller's description is copied over it, so this choice survives only when
    // there is no description. A given one must name a dimension that passes the test at the end.
    desc->ViewDimension = tex->multisample_ ? multisampled : single;
    if (descIn) *desc = *descIn;
    if (desc->Format == Format::Unknown) desc->Format = tex->desc_.Format;
    // A view can't reinterpret the texture's data under another format.
    if (desc->Format != tex->desc_.Format) return nullptr;
    if ((desc->ViewDimension == multisampled) != tex->multisample_) return nullptr;
    return tex;
}

// Last step of the Create methods: passes the new object and its reference to the caller. With a
// null out the object is released again and kFalse returned, so a caller can test whether a
// description is valid without keeping anything.
template <class T>
HResult Hand(T* object, T** out) {
    if (out) {
        *out = object;
        return kOk;
    }
    object->Release();
    return kFalse;
}

}  // namespace

// Out of range values, Call::Count among them, give "?" and so don't read past the table.
const char* CallName(Call call) noexcept {
    return size_t(call) < size_t(Call::Count) ? kCallNames[size_t(call)] : "?";
}

// ---------------------------------------------------------------------------

uint32_t Unknown::Release() noexcept {
    // fetch_sub returns the count before the decrement, hence the extra - 1. The acquire and
    // release ordering makes other threads' writes to the object visible to the thread that
    // deletes it.
    uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // The object may be gone after this, so the return value comes from the local variable and no
    // member may be touched.
    if (left == 0) delete this;
    return left;
}

DeviceChild::DeviceChild(std::shared_ptr<detail::DeviceCore> core) : core_(std::move(core)) {}
DeviceChild::~DeviceChild() = default;

Resource::Resource(std::shared_ptr<detail::DeviceCore> core, ResourceKind kind)
    : DeviceChild(std::move(core)), kind_(kind), serial_(detail::NextSerial()) {}

Texture2D::Texture2D(std::shared_ptr<detail::DeviceCore> core, const Texture2DDesc& desc)
    : Resource(std::move(core), ResourceKind::Texture2D), desc_(desc) {
    // Sizes each level here, while memory for the rows is allocated by CreateTexture2D, and only
    // for staging and dynamic textures. Expects MipLevels to be resolved already; a 0 would leave
    // no levels. A 10x4 texture gets 10x4, 5x2, 2x1 and 1x1.
    levels_.resize(desc_.MipLevels);
    uint32_t w = desc_.Width, h = desc_.Height;
    for (auto& l : levels_) {
        l.width = w;
        l.height = h;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    multisample_ = desc_.SampleDesc.Count > 1;
}

// Runs for staging textures and for those whose backend creation failed too, so destroyTexture
// must cope with a texture the backend holds nothing for.
Texture2D::~Texture2D() { core_->backend->destroyTexture(*this); }

Buffer::Buffer(std::shared_ptr<detail::DeviceCore> core, const BufferDesc& desc)
    : Resource(std::move(core), ResourceKind::Buffer), desc_(desc) {}

// As with textures, this also runs for staging buffers and after a failed createBuffer.
Buffer::~Buffer() { core_->backend->destroyBuffer(*this); }

View::View(std::shared_ptr<detail::DeviceCore> core, Texture2D* texture) : DeviceChild(std::move(core)), texture_(texture) {}

void View::GetResource(Resource** resource) const {
    if (!resource) return;
    *resource = texture_.get();
    // The caller receives a reference of its own and has to release it.
    if (*resource) (*resource)->AddRef();
}

RenderTargetView::RenderTargetView(std::shared_ptr<detail::DeviceCore> core, Texture2D* texture,
                                   const RenderTargetViewDesc& desc)
    : View(std::move(core), texture), desc_(desc) {}
DepthStencilView::DepthStencilView(std::shared_ptr<detail::DeviceCore> core, Texture2D* texture,
                                   const DepthStencilViewDesc& desc)
    : View(std::move(core), texture), desc_(desc) {}
ShaderResourceView::ShaderResourceView(std::shared_ptr<detail::DeviceCore> core, Texture2D* texture,
                                       const ShaderResourceViewDesc& desc)
    : View(std::move(core), texture), desc_(desc) {}

SamplerState::SamplerState(std::shared_ptr<detail::DeviceCore> core, const SamplerDesc& desc)
    : DeviceChild(std::move(core)), desc_(desc) {}
// Also reached when createSampler failed, through the Release in CreateSamplerState.
SamplerState::~SamplerState() { core_->backend->destroySampler(*this); }

// The shader takes over the parsed container, so the caller's bytecode needn't outlive the
// creation call as far as this copy goes.
Shader::Shader(std::shared_ptr<detail::DeviceCore> core, ShaderContainer container)
    : DeviceChild(std::move(core)), container_(std::move(container)), serial_(detail::NextSerial()) {}
Shader::~Shader() { core_->backend->destroyShader(*this); }

InputLayout::InputLayout(std::shared_ptr<detail::DeviceCore> core, std::vector<Element> elements)
    : DeviceChild(std::move(core)), elements_(std::move(elements)), serial_(detail::NextSerial()) {}

// ---------------------------------------------------------------------------

Device::Device(std::shared_ptr<detail::DeviceCore> core, FeatureLevel level, Adapter* adapter)
    : core_(std::move(core)), featureLevel_(level), adapter_(adapter) {
    // Uses the member core_, because the parameter was moved from in the initialiser list and is
    // empty by now.
    context_ = Ref<DeviceContext>::adopt(new DeviceContext(core_));
}

Device::~Device() {
    // A caller may still hold the context, so dropping the device's reference alone might not
    // destroy it. Clearing the state first releases the bound buffers, views and shaders in either
    // case.
    if (context_) context_->ClearState();
    context_.reset();
}

bool Device::isNull() const { return core_->backend->isNull(); }

uint64_t Device::CallCount(Call call) const {
    return size_t(call) < size_t(Call::Count) ? core_->counts[size_t(call)].load(std::memory_order_relaxed) : 0;
}

void Device::ResetCallCounts() {
    // Counters are reset one at a time, so calls made on other threads meanwhile can leave some of
    // them non-zero.
    for (auto& c : core_->counts) c.store(0, std::memory_order_relaxed);
}

// Makes the nth call from now return result; 1 means the very next one. Entries for the same call
// count down side by side: with nth 1 and nth 3 the first and third calls are hit.
void Device::InjectResult(Call call, uint32_t nth, HResult result) {
    // A 0 would wrap on the first decrement in enter() and not come due for some four billion
    // calls.
    if (nth == 0) return;
    std::lock_guard lock(core_->injectMutex);
    core_->injections.push_back({call, nth, result});
}

// Applies to staging textures created afterwards; existing ones keep their pitch. Code that steps
// by width instead of the returned RowPitch reads wrong rows once this is non-zero.
void Device::SetStagingPitchPadding(uint32_t bytes) { core_->stagingPadding = bytes; }

void Device::ReleaseCurrentThread() { core_->backend->releaseCurrentThread(); }
bool Device::IsCurrentOnThisThread() const { return core_->backend->isCurrentOnThisThread(); }

void Device::GetImmediateContext(DeviceContext** context) {
    if (!context) return;
    *context = context_.get();
    // The caller gets a counted reference, while the device keeps its own.
    context_->AddRef();
}

HResult Device::CreateTexture2D(const Texture2DDesc* descIn, const SubresourceData* init, Texture2D** out) {
    // Comes ahead of the argument checks, so even an invalid request is counted and an injected
    // failure wins over kInvalidArg. The other Create methods begin the same way, and none of them
    // writes to out when it fails.
    if (HResult r = core_->enter(Call::CreateTexture2D); Failed(r)) return r;
    if (!descIn) return kInvalidArg;
    // Works on a copy, since a mip count of 0 is replaced below and the texture must store the
    // real number.
    Texture2DDesc desc = *descIn;
    auto* info = detail::FindFormat(desc.Format);
    const uint32_t largest = MaxTexture2DSize();
    if (!info || desc.Width == 0 || desc.Height == 0 || desc.Width > largest || desc.Height > largest ||
        desc.ArraySize != 1)
        return kInvalidArg;
    if (desc.BindFlags & ~(BindFlag::ShaderResource | BindFlag::RenderTarget | BindFlag::DepthStencil))
        return kInvalidArg;
    uint32_t full = FullMipCount(desc.Width, desc.Height);
    // 0 asks for the full chain. A 256x64 texture then gets 9 levels, and asking for 10 is
    // refused.
    if (desc.MipLevels == 0) desc.MipLevels = full;
    if (desc.MipLevels > full) return kInvalidArg;
    uint32_t samples = desc.SampleDesc.Count;
    if (samples == 0) return kInvalidArg;
    if (samples > 1) {
        uint32_t q = core_->backend->multisampleQuality(desc.Format, samples);
        // The backend reports how many quality levels it has, 0 meaning that the combination isn't
        // supported. Valid qualities therefore run from 0 to q - 1.
        if (q == 0 || desc.SampleDesc.Quality >= q || desc.MipLevels != 1 || desc.Usage != Usage::Default)
            return kInvalidArg;
    } else if (desc.SampleDesc.Quality != 0) {
        return kInvalidArg;
    }
    if (info->depth) {
        // Depth formats are targets only: no sampling, no CPU copies.
        if (!(desc.BindFlags & BindFlag::DepthStencil) || (desc.BindFlags & ~BindFlag::DepthStencil) ||
            desc.Usage != Usage::Default || desc.MipLevels != 1)
            return kInvalidArg;
    } else if (desc.BindFlags & BindFlag::DepthStencil) {
        return kInvalidArg;
    }
    switch (desc.Usage) {
    case Usage::Default:
        if (desc.CPUAccessFlags) return kInvalidArg;
        break;
    case Usage::Immutable:
        // Map, UpdateSubresource and the copies refuse to write to an immutable texture, so its
        // content has to be given here.
        if (!init || desc.CPUAccessFlags || (desc.BindFlags & ~BindFlag::ShaderResource)) return kInvalidArg;
        break;
    case Usage::Dynamic:
        // Needs exactly the write flag, not write and read together. This fits Map, which allows
        // only WriteDiscard on dynamic textures.
        if (desc.CPUAccessFlags != CpuAccess::Write || desc.MipLevels != 1 ||
            (desc.BindFlags & ~BindFlag::ShaderResource))
            return kInvalidArg;
        break;
    case Usage::Staging:
        // Staging textures can't be bound to the pipeline and must allow at least one direction of
        // CPU access, with no unknown bits.
        if (desc.BindFlags || !(desc.CPUAccessFlags & (CpuAccess::Read | CpuAccess::Write)) ||
            (desc.CPUAccessFlags & ~(CpuAccess::Read | CpuAccess::Write)))
            return kInvalidArg;
        break;
    default:
        return kInvalidArg;
    }
    // init is an array with one entry per mip, so a caller who passes MipLevels 0 must supply the
    // full chain. Everything is checked before the texture is allocated. With 4 bytes per texel
    // and width 256 the pitches must be at least 1024, 512, 256 and so on.
    if (init) {
        uint32_t w = desc.Width;
        for (uint32_t l = 0; l < desc.MipLevels; ++l) {
            if (!init[l].pSysMem || init[l].SysMemPitch < w * info->bytes) return kInvalidArg;
            w = std::max(1u, w / 2);
        }
    }
    auto* tex = new Texture2D(core_, desc);
    // Staging and dynamic textures keep their rows in CPU memory.
    if (desc.Usage == Usage::Staging || desc.Usage == Usage::Dynamic) {
        // Read once, so the levels of one texture share the same padding even if the setting
        // changes meanwhile.
        uint32_t pad = desc.Usage == Usage::Staging ? core_->stagingPadding.load() : 0;
        for (uint32_t l = 0; l < desc.MipLevels; ++l) {
            auto& lv = tex->levels_[l];
            // A 100 wide level with 4 bytes per texel and 12 bytes of padding gets a pitch of 412.
            lv.rowPitch = lv.width * info->bytes + pad;
            // Zero filled, so a texture created without data doesn't expose old memory through
            // Map.
            lv.bytes.assign(size_t(lv.rowPitch) * lv.height, 0);
            if (init) {
                auto* src = static_cast<const uint8_t*>(init[l].pSysMem);
                // Copied row by row because the caller's pitch and ours can differ; the padding at
                // the end of each row stays zero.
                for (uint32_t y = 0; y < lv.height; ++y)
                    std::memcpy(lv.bytes.data() + size_t(y) * lv.rowPitch, src + size_t(y) * init[l].SysMemPitch,
                                size_t(lv.width) * info->bytes);
            }
        }
    }
    // Staging textures exist in CPU memory alone. A dynamic texture has both copies, and each is
    // filled from the same init, so they start out equal.
    if (desc.Usage != Usage::Staging) {
        HResult r = core_->backend->createTexture(*tex, init);
        if (Failed(r)) {
            // Drops the only reference, which deletes the texture again.
            tex->Release();
            return r;
        }
    }
    return Hand(tex, out);
}

HResult Device::CreateBuffer(const BufferDesc* descIn, const SubresourceData* init, Buffer** out) {
    if (HResult r = core_->enter(Call::CreateBuffer); Failed(r)) return r;
    if (!descIn) return kInvalidArg;
    BufferDesc desc = *descIn;
    if (desc.ByteWidth == 0) return kInvalidArg;
    if (desc.BindFlags & ~(BindFlag::VertexBuffer | BindFlag::IndexBuffer | BindFlag::ConstantBuffer |
                           BindFlag::ShaderResource))
        return kInvalidArg;
    if (desc.BindFlags & BindFlag::ConstantBuffer) {
        // Constant buffers can't be combined with another binding, and their size must be a
        // multiple of 16 within the container's limit: 64 passes, 72 doesn't.
        if (desc.BindFlags != BindFlag::ConstantBuffer || desc.ByteWidth % 16 != 0 ||
            desc.ByteWidth > ShaderContainer::kMaxConstantBufferSize)
            return kInvalidArg;
    }
    switch (desc.Usage) {
    case Usage::Default:
        if (desc.CPUAccessFlags) return kInvalidArg;
        break;
    case Usage::Immutable:
        if (!init || !init->pSysMem || desc.CPUAccessFlags) return kInvalidArg;
        break;
    case Usage::Dynamic:
        // A dynamic buffer without a binding is refused; memory meant only for the CPU belongs in
        // a staging buffer.
        if (desc.CPUAccessFlags != CpuAccess::Write || desc.BindFlags == 0) return kInvalidArg;
        break;
    case Usage::Staging:
        if (desc.BindFlags || !desc.CPUAccessFlags) return kInvalidArg;
        break;
    default:
        return kInvalidArg;
    }
    // An init whose data pointer is null counts as an error, not as "no data"; for that, init
    // itself must be null. Its pitches aren't looked at for buffers.
    if (init && !init->pSysMem) return kInvalidArg;
    auto* buf = new Buffer(core_, desc);
    const void* data = init ? init->pSysMem : nullptr;
    if (desc.Usage == Usage::Staging) {
        // shadow_ is the whole storage of a staging buffer and the memory Map returns. It starts
        // as zeros when no data is given.
        buf->shadow_.assign(desc.ByteWidth, 0);
        if (data) std::memcpy(buf->shadow_.data(), data, desc.ByteWidth);
    } else {
        HResult r = core_->backend->createBuffer(*buf, data);
        if (Failed(r)) {
            buf->Release();
            return r;
        }
    }
    return Hand(buf, out);
}

HResult Device::CreateRenderTargetView(Resource* resource, const RenderTargetViewDesc* descIn, RenderTargetView** out) {
    if (HResult r = core_->enter(Call::CreateRenderTargetView); Failed(r)) return r;
    RenderTargetViewDesc desc;
    Texture2D* tex = ViewedTexture(resource, BindFlag::RenderTarget, descIn, RtvDimension::Texture2DMS,
                                   RtvDimension::Texture2D, &desc);
    if (!tex) return kInvalidArg;
    // Multisampled textures have a single level, so whatever slice the caller gave is overwritten
    // rather than refused.
    if (desc.ViewDimension == RtvDimension::Texture2DMS) desc.MipSlice = 0;
    if (desc.MipSlice >= tex->desc_.MipLevels) return kInvalidArg;
    return Hand(new RenderTargetView(core_, tex, desc), out);
}

HResult Device::CreateDepthStencilView(Resource* resource, const DepthStencilViewDesc* descIn, DepthStencilView** out) {
    if (HResult r = core_->enter(Call::CreateDepthStencilView); Failed(r)) return r;
    DepthStencilViewDesc desc;
    Texture2D* tex = ViewedTexture(resource, BindFlag::DepthStencil, descIn, DsvDimension::Texture2DMS,
                                   DsvDimension::Texture2D, &desc);
    // Depth textures are created with exactly one mip, so no other slice can exist. View flags
    // aren't supported and must be 0.
    if (!tex || desc.Flags != 0 || desc.MipSlice != 0) return kInvalidArg;
    return Hand(new DepthStencilView(core_, tex, desc), out);
}

HResult Device::CreateShaderResourceView(Resource* resource, const ShaderResourceViewDesc* descIn,
                                         ShaderResourceView** out) {
    if (HResult r = core_->enter(Call::CreateShaderResourceView); Failed(r)) return r;
    ShaderResourceViewDesc desc;
    Texture2D* tex = ViewedTexture(resource, BindFlag::ShaderResource, descIn, SrvDimension::Texture2DMS,
                                   SrvDimension::Texture2D, &desc);
    if (!tex) return kInvalidArg;
    uint32_t mips = tex->desc_.MipLevels;
    // For multisampled textures the caller's mip range is ignored and set to the one existing
    // level, so the checks below pass.
    if (tex->multisample_) {
        desc.MostDetailedMip = 0;
        desc.MipLevels = 1;
    }
    // Must precede the subtractions below, which would wrap if the first mip lay beyond the last.
    if (desc.MostDetailedMip >= mips) return kInvalidArg;
    // This value stands for all remaining mips: with 5 mips and a first mip of 2 it becomes 3. An
    // explicit 4 there would be refused by the next check, as would 0.
    if (desc.MipLevels == 0xFFFFFFFFu) desc.MipLevels = mips - desc.MostDetailedMip;
    if (desc.MipLevels == 0 || desc.MipLevels > mips - desc.MostDetailedMip) return kInvalidArg;
    return Hand(new ShaderResourceView(core_, tex, desc), out);
}

HResult Device::CreateBlendState(const BlendDesc* desc, BlendState** out) {
    if (HResult r = core_->enter(Call::CreateBlendState); Failed(r)) return r;
    if (!desc) return kInvalidArg;
    for (auto& rt : desc->RenderTarget) {
        // Targets with blending off aren't checked, so their factors may hold anything, and
        // backends must not rely on them.
        if (!rt.BlendEnable) continue;
        if (!ValidBlend(rt.SrcBlend) || !ValidBlend(rt.DestBlend) || !ValidBlend(rt.SrcBlendAlpha) ||
            !ValidBlend(rt.DestBlendAlpha) || !ValidBlendOp(rt.BlendOp) || !ValidBlendOp(rt.BlendOpAlpha))
            return kInvalidArg;
        // Colour factors are not allowed for alpha.
        for (Blend b : {rt.SrcBlendAlpha, rt.DestBlendAlpha}) {
            switch (b) {
            case Blend::SrcColor: case Blend::InvSrcColor: case Blend::DestColor: case Blend::InvDestColor:
            case Blend::Src1Color: case Blend::InvSrc1Color:
                return kInvalidArg;
            default:
                break;
            }
        }
    }
    return Hand(new BlendState(core_, *desc), out);
}

HResult Device::CreateRasterizerState(const RasterizerDesc* desc, RasterizerState** out) {
    if (HResult r = core_->enter(Call::CreateRasterizerState); Failed(r)) return r;
    if (!desc) return kInvalidArg;
    // Compared by number, since the enums may carry values outside their enumerators.
    if ((desc->FillMode != FillMode::Solid && desc->FillMode != FillMode::Wireframe) ||
        uint32_t(desc->CullMode) < 1 || uint32_t(desc->CullMode) > 3)
        return kInvalidArg;
    return Hand(new RasterizerState(core_, *desc), out);
}

HResult Device::CreateDepthStencilState(const DepthStencilDesc* desc, DepthStencilState** out) {
    if (HResult r = core_->enter(Call::CreateDepthStencilState); Failed(r)) return r;
    if (!desc) return kInvalidArg;
    if (uint32_t(desc->DepthWriteMask) > 1 || !ValidFunc(desc->DepthFunc)) return kInvalidArg;
    // Both faces are checked whether or not stencil testing is on, so callers must fill them with
    // valid values even when they don't use them.
    for (auto* f : {&desc->FrontFace, &desc->BackFace}) {
        if (!ValidFunc(f->StencilFunc) || !ValidStencilOp(f->StencilFailOp) || !ValidStencilOp(f->StencilPassOp) ||
            !ValidStencilOp(f->StencilDepthFailOp))
            return kInvalidArg;
    }
    return Hand(new DepthStencilState(core_, *desc), out);
}

HResult Device::CreateSamplerState(const SamplerDesc* desc, SamplerState** out) {
    if (HResult r = core_->enter(Call::CreateSamplerState); Failed(r)) return r;
    if (!desc) return kInvalidArg;
    // The comparison function has to be valid for any filter, even if the caller has no use for
    // it. Equal LOD limits are allowed, a minimum above the maximum isn't.
    if (!ValidFilter(desc->Filter) || !ValidAddress(desc->AddressU) || !ValidAddress(desc->AddressV) ||
        !ValidAddress(desc->AddressW) || desc->MaxAnisotropy > 16 || !ValidFunc(desc->ComparisonFunc) ||
        desc->MinLOD > desc->MaxLOD)
        return kInvalidArg;
    auto* s = new SamplerState(core_, *desc);
    // Unlike the blend, rasterizer and depth states, a sampler has a backend object, so creation
    // can still fail here and the new sampler must be released.
    if (HResult r = core_->backend->createSampler(*s); Failed(r)) {
        s->Release();
        return r;
    }
    return Hand(s, out);
}

namespace {

// Shared body of the two shader methods, which pass the same core both as reference and as shared
// pointer. They call enter() themselves because each has its own counter.
template <class T>
HResult MakeShader(detail::DeviceCore& core, const std::shared_ptr<detail::DeviceCore>& shared, ShaderStage stage,
                   const void* bytecode, size_t size, T** out) {
    auto parsed = ParseShaderContainer(bytecode, size);
    // The bytecode must parse and be of the requested stage, so a pixel shader given to
    // CreateVertexShader is refused before anything is allocated.
    if (!parsed || parsed->stage != stage) return kInvalidArg;
    auto* s = new T(shared, std::move(*parsed));
    if (HResult r = core.backend->createShader(*s, stage); Failed(r)) {
        s->Release();
        return r;
    }
    return Hand(s, out);
}

}  // namespace

HResult Device::CreateVertexShader(const void* bytecode, size_t size, const void*, VertexShader** out) {
    if (HResult r = core_->enter(Call::CreateVertexShader); Failed(r)) return r;
    return MakeShader(*core_, core_, ShaderStage::Vertex, bytecode, size, out);
}

HResult Device::CreatePixelShader(const void* bytecode, size_t size, const void*, PixelShader** out) {
    if (HResult r = core_->enter(Call::CreatePixelShader); Failed(r)) return r;
    return MakeShader(*core_, core_, ShaderStage::Pixel, bytecode, size, out);
}

// Matches the caller's elements against the inputs of a vertex shader and stores the shader's
// location with each one. The bytecode is needed only for this check; the layout keeps the
// resulting elements and no link to the shader.
HResult Device::CreateInputLayout(const InputElementDesc* elements, uint32_t count, const void* vsBytecode,
                                  size_t vsSize, InputLayout** out) {
    if (HResult r = core_->enter(Call::CreateInputLayout); Failed(r)) return r;
    if (!elements || count == 0 || count > ShaderContainer::kMaxAttributes) return kInvalidArg;
    auto vs = ParseShaderContainer(vsBytecode, vsSize);
    if (!vs || vs->stage != ShaderStage::Vertex) return kInvalidArg;

    std::vector<InputLayout::Element> result;
    // Holds, for each slot, the offset just behind the element listed last, which is where an
    // appended element goes. The used flags mark shader inputs that already have an element.
    uint32_t next[kVertexBufferSlots] = {};
    std::vector<bool> used(vs->inputs.size(), false);
    for (uint32_t i = 0; i < count; ++i) {
        auto& e = elements[i];
        uint8_t cls = 0;
        if (!e.SemanticName || !*e.SemanticName || e.InputSlot >= kVertexBufferSlots || !VertexFormat(e.Format, &cls))
            return kInvalidArg;
        bool perInstance = e.InputSlotClass == InputClassification::PerInstanceData;
        // Per-vertex elements must have a step rate of 0, and any class other than the two known
        // ones is refused.
        if (!perInstance && (e.InputSlotClass != InputClassification::PerVertexData || e.InstanceDataStepRate != 0))
            return kInvalidArg;
        // Inside the loop this local hides the out parameter, which is the layout to return.
        InputLayout::Element out;
        out.semantic = e.SemanticName;
        out.semanticIndex = e.SemanticIndex;
        out.format = e.Format;
        out.slot = e.InputSlot;
        // After an R32G32B32_Float at offset 0, an appended element in the same slot lands at 12.
        // Slots count separately, so the first appended element of another slot starts at 0.
        out.offset = e.AlignedByteOffset == kAppendAlignedElement ? next[e.InputSlot] : e.AlignedByteOffset;
        // Offsets must be multiples of 4, with the two 8-bit Unorm formats excepted: 12 is fine
        // for any format, 6 only for those two.
        if (out.offset % 4 != 0 && e.Format != Format::R8G8B8A8_Unorm && e.Format != Format::R8_Unorm) return kInvalidArg;
        next[e.InputSlot] = out.offset + BytesPerPixel(e.Format);
        out.perInstance = perInstance;
        out.stepRate = e.InstanceDataStepRate;
        // The shader must take exactly the elements given: same semantics, no extras either way.
        bool found = false;
        for (size_t k = 0; k < vs->inputs.size(); ++k) {
            auto& in = vs->inputs[k];
            if (in.isSystemValue() || !SameSemantic(in.semantic, out.semantic) || in.semanticIndex != out.semanticIndex)
                continue;
            // A second element with the same semantic and index finds the input taken and fails.
            // Float and integer classes may not be mixed, so an R32_Uint element can't feed a
            // float input.
            if (used[k] || (in.componentType == 0) != (cls == 0)) return kInvalidArg;
            used[k] = true;
            // The location comes from the shader, so the order in which the caller lists the
            // elements doesn't matter for the binding.
            out.location = in.location;
            found = true;
            break;
        }
        if (!found) return kInvalidArg;
        result.push_back(std::move(out));
    }
    // The loop above caught elements without an input; this catches inputs without an element.
    // System values are exempt, as no vertex buffer supplies them.
    for (size_t k = 0; k < vs->inputs.size(); ++k)
        if (!vs->inputs[k].isSystemValue() && !used[k]) return kInvalidArg;
    return Hand(new InputLayout(core_, std::move(result)), out);
}

HResult Device::CheckMultisampleQualityLevels(Format format, uint32_t count, uint32_t* levels) {
    if (!levels) return kInvalidArg;
    *levels = 0;
    if (count == 0 || count > 32) return kInvalidArg;
    // An unknown format isn't an error here: the answer is kOk with 0 levels.
    if (!detail::FindFormat(format)) return kOk;
    *levels = count == 1 ? 1 : core_->backend->multisampleQuality(format, count);
    return kOk;
}

uint32_t Device::MaxTexture2DSize() const {
    // 0: the backend could not tell (no current context); the format's own limit holds.
    const uint32_t size = core_->backend->maxTextureSize();
    // The backend can lower the limit but not raise it: 8192 stays 8192, 32768 becomes 16384.
    return size == 0 ? kMaxTextureSize : std::min(kMaxTextureSize, size);
}

HResult Device::QueryInterface(DxgiDevice** out) {
    if (!out) return kInvalidArg;
    Ref<Adapter> adapter = adapter_;
    // A device made without an adapter looks up the first one through a new factory. The result
    // isn't stored in adapter_, so the next call repeats the search.
    if (!adapter) {
        Ref<Factory> factory;
        if (Failed(CreateFactory(factory.out()))) return kNoInterface;
        if (Failed(factory->EnumAdapters1(0, adapter.out()))) return kNoInterface;
    }
    *out = new DxgiDevice(this, adapter.get());
    return kOk;
}

}  // namespace pex::gpu
