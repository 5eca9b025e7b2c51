// The immediate context: records what is bound, checks resource operations,
// and hands draws, clears and copies to the backend.

#include <algorithm>
#include <cstring>

#include "platform/gpu/GpuInternal.hpp"

namespace pex::gpu {

namespace {

// Assigns items to consecutive slots from start and leaves the other slots as they were. A null
// entry unbinds its slot, and a null array unbinds the whole range. The constant buffer, resource
// and sampler setters of both stages go through here.
template <class T, size_t N>
void SetRange(std::array<Ref<T>, N>& slots, uint32_t start, uint32_t count, T* const* items) {
    // Has to come before the subtraction below, which would wrap for a start beyond N. With 8
    // slots, start 6 and count 4, the count is cut to 2 and slots 6 and 7 are written.
    if (start >= N) return;
    count = std::min<uint32_t>(count, uint32_t(N) - start);
    for (uint32_t i = 0; i < count; ++i) slots[start + i] = items ? items[i] : nullptr;
}

// Only staging textures take the CPU path in copies. Dynamic ones keep rows in memory too, but
// Unmap uploads those, so a copy treats them as backend textures.
bool IsCpuTexture(const Texture2D& t) { return t.desc_.Usage == Usage::Staging; }

// Copies rows between two CPU images.
void CopyRows(uint8_t* dst, uint32_t dstPitch, const uint8_t* src, uint32_t srcPitch, uint32_t rowBytes, uint32_t rows) {
    // The two pitches can differ, because staging rows may carry padding, so the image can't be
    // moved as one block. Bytes of dst beyond rowBytes in each row stay untouched.
    for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(dst + size_t(y) * dstPitch, src + size_t(y) * srcPitch, rowBytes);
}

// Copies a box of level `sl` of src to (x, y) of level `dl` of dst; both exist and the box fits.
void CopyLevelBox(detail::Backend& be, Texture2D& dst, uint32_t dl, uint32_t x, uint32_t y, Texture2D& src,
                  uint32_t sl, const Box& box) {
    // Reading the source format is enough, since both callers refuse a copy between different
    // formats.
    uint32_t bpp = BytesPerPixel(src.desc_.Format);
    uint32_t w = box.right - box.left, h = box.bottom - box.top;
    bool dstCpu = IsCpuTexture(dst), srcCpu = IsCpuTexture(src);
    if (dstCpu && srcCpu) {
        auto& d = dst.levels_[dl];
        auto& s = src.levels_[sl];
        // A texel starts at y * rowPitch + x * bpp: with pitch 256 and 4 bytes per texel, (10, 2)
        // lies at byte 552. The size_t casts keep the products from overflowing 32 bits.
        CopyRows(d.bytes.data() + size_t(y) * d.rowPitch + size_t(x) * bpp, d.rowPitch,
                 s.bytes.data() + size_t(box.top) * s.rowPitch + size_t(box.left) * bpp, s.rowPitch, w * bpp, h);
    } else if (dstCpu) {
        auto& d = dst.levels_[dl];
        // The backend writes straight into the staging rows, so it gets the address of the first
        // destination texel and the pitch that leads from there to the next row.
        be.readTexture(src, sl, box, d.bytes.data() + size_t(y) * d.rowPitch + size_t(x) * bpp, d.rowPitch);
    } else if (srcCpu) {
        auto& s = src.levels_[sl];
        // The target box has the size of the source box but sits at (x, y). The source offset is
        // already in the pointer passed below.
        Box to{x, y, 0, x + w, y + h, 1};
        be.writeTexture(dst, dl, to, s.bytes.data() + size_t(box.top) * s.rowPitch + size_t(box.left) * bpp,
                        s.rowPitch);
    } else {
        be.copyTexture(dst, dl, x, y, src, sl, box);
    }
}

}  // namespace

// The context shares ownership of the core, so a caller who still holds the context after the
// Device is gone has a live backend behind it.
DeviceContext::DeviceContext(std::shared_ptr<detail::DeviceCore> core) : DeviceChild(std::move(core)) {}
DeviceContext::~DeviceContext() = default;

// Like the setters that follow, this counts the call and records the value in state_. The backend
// sees none of it until draw() hands over the whole state.
void DeviceContext::IASetPrimitiveTopology(PrimitiveTopology topology) {
    core_->count(Call::IASetPrimitiveTopology);
    state_.topology = topology;
}

void DeviceContext::IASetInputLayout(InputLayout* layout) {
    core_->count(Call::IASetInputLayout);
    state_.layout = layout;
}

void DeviceContext::IASetVertexBuffers(uint32_t start, uint32_t count, Buffer* const* buffers, const uint32_t* strides,
                                       const uint32_t* offsets) {
    core_->count(Call::IASetVertexBuffers);
    // Slots outside the range are dropped without an error. The check also keeps the subtraction
    // below from wrapping.
    if (start >= kVertexBufferSlots) return;
    count = std::min(count, kVertexBufferSlots - start);
    for (uint32_t i = 0; i < count; ++i) {
        auto& vb = state_.vertexBuffers[start + i];
        // Each of the three arrays may be null on its own: missing buffers unbind the slots,
        // missing strides or offsets become 0.
        vb.buffer = buffers ? buffers[i] : nullptr;
        vb.stride = strides ? strides[i] : 0;
        vb.offset = offsets ? offsets[i] : 0;
    }
}

void DeviceContext::IASetIndexBuffer(Buffer* buffer, Format format, uint32_t offset) {
    core_->count(Call::IASetIndexBuffer);
    // A wrong format is logged and the buffer is unbound, so later indexed draws don't run with
    // the previously bound buffer. With a null buffer the format isn't checked, which lets callers
    // unbind with any value.
    if (buffer && format != Format::R32_Uint && format != Format::R16_Uint) {
        detail::LogLayerError("IASetIndexBuffer: index format must be R32_UINT or R16_UINT");
        buffer = nullptr;
    }
    state_.indexBuffer = buffer;
    state_.indexFormat = format;
    state_.indexOffset = offset;
}

// The two unnamed parameters are accepted but not read. The same goes for PSSetShader.
void DeviceContext::VSSetShader(VertexShader* shader, const void*, uint32_t) {
    core_->count(Call::VSSetShader);
    state_.vs = shader;
}

void DeviceContext::PSSetShader(PixelShader* shader, const void*, uint32_t) {
    core_->count(Call::PSSetShader);
    state_.ps = shader;
}

void DeviceContext::VSSetConstantBuffers(uint32_t start, uint32_t count, Buffer* const* buffers) {
    core_->count(Call::VSSetConstantBuffers);
    SetRange(state_.vsBind.constantBuffers, start, count, buffers);
}

void DeviceContext::PSSetConstantBuffers(uint32_t start, uint32_t count, Buffer* const* buffers) {
    core_->count(Call::PSSetConstantBuffers);
    SetRange(state_.psBind.constantBuffers, start, count, buffers);
}

void DeviceContext::VSSetShaderResources(uint32_t start, uint32_t count, ShaderResourceView* const* views) {
    core_->count(Call::VSSetShaderResources);
    SetRange(state_.vsBind.resources, start, count, views);
}

void DeviceContext::PSSetShaderResources(uint32_t start, uint32_t count, ShaderResourceView* const* views) {
    core_->count(Call::PSSetShaderResources);
    SetRange(state_.psBind.resources, start, count, views);
}

void DeviceContext::VSSetSamplers(uint32_t start, uint32_t count, SamplerState* const* samplers) {
    core_->count(Call::VSSetSamplers);
    SetRange(state_.vsBind.samplers, start, count, samplers);
}

void DeviceContext::PSSetSamplers(uint32_t start, uint32_t count, SamplerState* const* samplers) {
    core_->count(Call::PSSetSamplers);
    SetRange(state_.psBind.samplers, start, count, samplers);
}

void DeviceContext::RSSetState(RasterizerState* state) {
    core_->count(Call::RSSetState);
    state_.rasterizer = state;
}

void DeviceContext::RSSetViewports(uint32_t count, const Viewport* viewports) {
    core_->count(Call::RSSetViewports);
    // Just the first viewport is kept, whatever the count. A null array or a count of 0 sets
    // viewportCount to 0, and the old rectangle stays in state_.viewport, so readers must check
    // the count first.
    state_.viewportCount = viewports && count ? 1 : 0;
    if (state_.viewportCount) state_.viewport = viewports[0];
}

void DeviceContext::RSSetScissorRects(uint32_t count, const Rect* rects) {
    core_->count(Call::RSSetScissorRects);
    // Same scheme as for viewports: one rectangle at most, valid only while scissorCount is 1.
    state_.scissorCount = rects && count ? 1 : 0;
    if (state_.scissorCount) state_.scissor = rects[0];
}

void DeviceContext::OMSetRenderTargets(uint32_t count, RenderTargetView* const* views, DepthStencilView* depthStencil) {
    core_->count(Call::OMSetRenderTargets);
    count = std::min(count, kRenderTargetSlots);
    // Unlike the range setters, this replaces the whole set: slots from count upward are unbound.
    // With a count of 1, slot 0 gets views[0] and the rest become null.
    for (uint32_t i = 0; i < kRenderTargetSlots; ++i) state_.renderTargets[i] = (views && i < count) ? views[i] : nullptr;
    state_.depthStencil = depthStencil;
}

void DeviceContext::OMSetBlendState(BlendState* state, const float blendFactor[4], uint32_t sampleMask) {
    core_->count(Call::OMSetBlendState);
    state_.blend = state;
    // A null factor array means 1.0 in all four channels.
    for (int i = 0; i < 4; ++i) state_.blendFactor[i] = blendFactor ? blendFactor[i] : 1.0f;
    state_.sampleMask = sampleMask;
}

void DeviceContext::OMSetDepthStencilState(DepthStencilState* state, uint32_t stencilRef) {
    core_->count(Call::OMSetDepthStencilState);
    state_.depthStencilState = state;
    state_.stencilRef = stencilRef;
}

// Common end of the three draw methods. The call is counted under the caller's own counter even
// when it draws nothing.
void DeviceContext::draw(const DrawCall& call, Call counter) {
    core_->count(counter);
    // An empty draw is legal and ends here, so it doesn't show up as DrawSkipped. That counter is
    // kept for draws the backend turned down by returning false.
    if (call.count == 0 || call.instances == 0) return;
    if (!core_->backend->draw(state_, call)) core_->count(Call::DrawSkipped);
}

void DeviceContext::Draw(uint32_t vertexCount, uint32_t startVertex) {
    // Fields not set here, such as instances, keep the defaults of DrawCall. The instance default
    // has to be non-zero, or draw() would drop the call as empty.
    DrawCall c;
    c.kind = DrawCall::Kind::Arrays;
    c.count = vertexCount;
    c.start = startVertex;
    draw(c, Call::Draw);
}

void DeviceContext::DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) {
    DrawCall c;
    c.kind = DrawCall::Kind::Indexed;
    c.count = indexCount;
    c.start = startIndex;
    c.baseVertex = baseVertex;
    draw(c, Call::DrawIndexed);
}

void DeviceContext::DrawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex,
                                         int32_t baseVertex, uint32_t startInstance) {
    DrawCall c;
    c.kind = DrawCall::Kind::IndexedInstanced;
    c.count = indexCount;
    c.start = startIndex;
    c.baseVertex = baseVertex;
    c.instances = instanceCount;
    c.baseInstance = startInstance;
    draw(c, Call::DrawIndexedInstanced);
}

void DeviceContext::ClearRenderTargetView(RenderTargetView* view, const float color[4]) {
    core_->count(Call::ClearRenderTargetView);
    // A missing view or colour makes the call a no-op, though it has already been counted.
    if (!view || !color) return;
    core_->backend->clearRenderTarget(*view, color);
}

void DeviceContext::ClearDepthStencilView(DepthStencilView* view, uint32_t flags, float depth, uint8_t stencil) {
    core_->count(Call::ClearDepthStencilView);
    // Unknown flag bits are stripped first, so a call with nothing but unknown bits ends at the
    // next check. Depth is clamped to 0..1 before it reaches the backend, so 1.5 clears to 1.0.
    flags &= ClearFlag::Depth | ClearFlag::Stencil;
    if (!view || !flags) return;
    core_->backend->clearDepthStencil(*view, flags, std::clamp(depth, 0.0f, 1.0f), stencil);
}

// Validates the request, marks the subresource as mapped and returns its memory. Textures and
// staging buffers hand out their own CPU rows, while dynamic buffers get a pointer from the
// backend. The mark is set only once nothing can fail any more, and Unmap must clear it before the
// subresource can be mapped again.
HResult DeviceContext::Map(Resource* resource, uint32_t sub, MapType type, uint32_t flags, MappedSubresource* mapped) {
    if (HResult r = core_->enter(Call::Map); Failed(r)) return r;
    // Cleared before the argument checks, so a caller whose request is refused there sees a null
    // pData rather than an old pointer.
    if (mapped) *mapped = {};
    // DoNotWait is accepted but has no further effect here; other flag bits are refused.
    if (!resource || !mapped || (flags & ~MapFlag::DoNotWait)) return kInvalidArg;
    if (resource->kind() == ResourceKind::Texture2D) {
        auto* tex = static_cast<Texture2D*>(resource);
        auto& d = tex->desc_;
        // Each mip has one bit in mappedMask_, so different mips can be mapped at once but the
        // same one not twice. Testing the mip count first keeps the shift in range:
        // CreateTexture2D allows at most 15 levels.
        if (sub >= d.MipLevels || (tex->mappedMask_ & (1u << sub))) return kInvalidArg;
        if (d.Usage == Usage::Staging) {
            bool wantsRead = type == MapType::Read || type == MapType::ReadWrite;
            bool wantsWrite = type == MapType::Write || type == MapType::ReadWrite;
            if (type == MapType::WriteDiscard || type == MapType::WriteNoOverwrite) return kInvalidArg;
            // Each direction asked for needs its CPU access flag, so ReadWrite needs both. The
            // last term refuses type values that are neither a read nor a write.
            if ((wantsRead && !(d.CPUAccessFlags & CpuAccess::Read)) ||
                (wantsWrite && !(d.CPUAccessFlags & CpuAccess::Write)) || (!wantsRead && !wantsWrite))
                return kInvalidArg;
        } else if (d.Usage == Usage::Dynamic) {
            if (type != MapType::WriteDiscard) return kInvalidArg;
        } else {
            return kInvalidArg;
        }
        auto& lv = tex->levels_[sub];
        tex->mappedMask_ |= 1u << sub;
        mapped->pData = lv.bytes.data();
        mapped->RowPitch = lv.rowPitch;
        // The size of the whole level: a pitch of 412 and 50 rows give 20600 bytes.
        mapped->DepthPitch = lv.rowPitch * lv.height;
        return kOk;
    }
    // Any resource that isn't a Texture2D is taken to be a Buffer; a further resource kind would
    // need its own branch ahead of this cast.
    auto* buf = static_cast<Buffer*>(resource);
    if (buf->mapped_ || sub != 0) return kInvalidArg;
    auto& d = buf->desc_;
    if (d.Usage == Usage::Staging) {
        bool wantsRead = type == MapType::Read || type == MapType::ReadWrite;
        bool wantsWrite = type == MapType::Write || type == MapType::ReadWrite;
        if ((wantsRead && !(d.CPUAccessFlags & CpuAccess::Read)) || (wantsWrite && !(d.CPUAccessFlags & CpuAccess::Write)) ||
            (!wantsRead && !wantsWrite))
            return kInvalidArg;
        buf->mapped_ = true;
        buf->mapType_ = type;
        mapped->pData = buf->shadow_.data();
        // A buffer counts as a single row, so both pitches are its full size.
        mapped->RowPitch = mapped->DepthPitch = d.ByteWidth;
        return kOk;
    }
    if (d.Usage != Usage::Dynamic) return kInvalidArg;
    if (type != MapType::WriteDiscard && type != MapType::WriteNoOverwrite) return kInvalidArg;
    // Constant buffers are always rewritten whole.
    if (type == MapType::WriteNoOverwrite && (d.BindFlags & BindFlag::ConstantBuffer)) return kInvalidArg;
    void* p = core_->backend->mapBuffer(*buf, type);
    // Nothing has been marked yet, so after a failed backend map the buffer can be mapped again
    // and needs no Unmap.
    if (!p) return kFail;
    buf->mapped_ = true;
    buf->mapType_ = type;
    mapped->pData = p;
    mapped->RowPitch = mapped->DepthPitch = d.ByteWidth;
    return kOk;
}

void DeviceContext::Unmap(Resource* resource, uint32_t sub) {
    core_->count(Call::Unmap);
    if (!resource) return;
    if (resource->kind() == ResourceKind::Texture2D) {
        auto* tex = static_cast<Texture2D*>(resource);
        // Unmapping a level that isn't mapped does nothing, so a stray or repeated Unmap can't
        // trigger a second upload.
        if (sub >= tex->desc_.MipLevels || !(tex->mappedMask_ & (1u << sub))) return;
        tex->mappedMask_ &= ~(1u << sub);
        if (tex->desc_.Usage == Usage::Dynamic) {
            auto& lv = tex->levels_[sub];
            Box box{0, 0, 0, lv.width, lv.height, 1};
            // This is where writes to a dynamic texture reach the backend. The whole level is
            // sent, including rows the caller left alone, which still hold what earlier maps
            // wrote. Staging textures need no upload because their rows are the texture.
            core_->backend->writeTexture(*tex, sub, box, lv.bytes.data(), lv.rowPitch);
        }
        return;
    }
    auto* buf = static_cast<Buffer*>(resource);
    if (!buf->mapped_ || sub != 0) return;
    buf->mapped_ = false;
    // Staging buffers were mapped from shadow_, so the backend has no mapping of theirs to end.
    if (buf->desc_.Usage == Usage::Dynamic) core_->backend->unmapBuffer(*buf);
}

void DeviceContext::CopyResource(Resource* dst, Resource* src) {
    core_->count(Call::CopyResource);
    // Only copies between two different textures are carried out; buffers are turned away too. The
    // method returns nothing, so the CopyIgnored counter is the sole trace of a refused copy.
    if (!dst || !src || dst == src || dst->kind() != src->kind() || dst->kind() != ResourceKind::Texture2D) {
        core_->count(Call::CopyIgnored);
        return;
    }
    auto* d = static_cast<Texture2D*>(dst);
    auto* s = static_cast<Texture2D*>(src);
    auto& dd = d->desc_;
    auto& sd = s->desc_;
    // Both textures must agree in size, mip count, format and sample count, since the loop below
    // uses the source's boxes for both. One mapped mip on either side blocks the whole copy. An
    // immutable texture may be the source but not the target.
    if (dd.Width != sd.Width || dd.Height != sd.Height || dd.MipLevels != sd.MipLevels || dd.Format != sd.Format ||
        dd.SampleDesc.Count != sd.SampleDesc.Count || dd.Usage == Usage::Immutable || d->mappedMask_ || s->mappedMask_ ||
        IsDepthFormat(dd.Format) != IsDepthFormat(sd.Format) ||
        ((IsCpuTexture(*d) || IsCpuTexture(*s)) && IsDepthFormat(dd.Format))) {
        core_->count(Call::CopyIgnored);
        return;
    }
    for (uint32_t l = 0; l < dd.MipLevels; ++l) {
        auto& lv = s->levels_[l];
        Box box{0, 0, 0, lv.width, lv.height, 1};
        CopyLevelBox(*core_->backend, *d, l, 0, 0, *s, l, box);
    }
}

void DeviceContext::CopySubresourceRegion(Resource* dst, uint32_t dstSub, uint32_t x, uint32_t y, uint32_t z,
                                          Resource* src, uint32_t srcSub, const Box* srcBox) {
    core_->count(Call::CopySubresourceRegion);
    auto ignored = [&] { core_->count(Call::CopyIgnored); };
    // With only 2D textures handled, any z other than 0 would lie outside the target.
    if (!dst || !src || dst->kind() != ResourceKind::Texture2D || src->kind() != ResourceKind::Texture2D || z != 0)
        return ignored();
    auto* d = static_cast<Texture2D*>(dst);
    auto* s = static_cast<Texture2D*>(src);
    // Copying within one texture is allowed between different mips, but not from a mip to itself.
    // One depth test covers both sides because the formats are already known to be equal.
    if (dstSub >= d->desc_.MipLevels || srcSub >= s->desc_.MipLevels || d->desc_.Format != s->desc_.Format ||
        d->multisample_ || s->multisample_ || IsDepthFormat(d->desc_.Format) || d->desc_.Usage == Usage::Immutable ||
        d->mappedMask_ || s->mappedMask_ || (d == s && dstSub == srcSub))
        return ignored();
    auto& sl = s->levels_[srcSub];
    auto& dl = d->levels_[dstSub];
    Box box = srcBox ? *srcBox : Box{0, 0, 0, sl.width, sl.height, 1};
    // Empty, inverted or oversized boxes are refused, not clipped. This must precede the width and
    // height subtractions below, which rely on right > left and bottom > top.
    if (box.left >= box.right || box.top >= box.bottom || box.front != 0 || box.back != 1 || box.right > sl.width ||
        box.bottom > sl.height)
        return ignored();
    uint32_t w = box.right - box.left, h = box.bottom - box.top;
    // Written as subtractions so that x + w can't overflow. In a 64 wide level, x 60 with w 8 is
    // refused because only 4 columns remain; x 64 passes the first test but leaves 0.
    if (x > dl.width || y > dl.height || w > dl.width - x || h > dl.height - y) return ignored();
    CopyLevelBox(*core_->backend, *d, dstSub, x, y, *s, srcSub, box);
}

void DeviceContext::UpdateSubresource(Resource* dst, uint32_t sub, const Box* dstBox, const void* data,
                                      uint32_t rowPitch, uint32_t) {
    core_->count(Call::UpdateSubresource);
    if (!dst || !data) return;
    if (dst->kind() == ResourceKind::Buffer) {
        auto* buf = static_cast<Buffer*>(dst);
        auto& d = buf->desc_;
        // Other usages are filled through Map or at creation. As the method returns nothing, a
        // refused update simply has no effect.
        if (d.Usage != Usage::Default || sub != 0) return;
        uint32_t begin = 0, end = d.ByteWidth;
        if (dstBox) {
            // Constant buffers are replaced whole.
            if (d.BindFlags & BindFlag::ConstantBuffer) return;
            begin = dstBox->left;
            end = dstBox->right;
            // For a buffer only left and right matter, as byte offsets with right exclusive: left
            // 16 and right 48 update 32 bytes.
            if (begin >= end || end > d.ByteWidth) return;
        }
        core_->backend->updateBuffer(*buf, begin, end - begin, data);
        return;
    }
    auto* tex = static_cast<Texture2D*>(dst);
    auto& d = tex->desc_;
    if (sub >= d.MipLevels || d.Usage != Usage::Default || tex->multisample_ || IsDepthFormat(d.Format)) return;
    auto& lv = tex->levels_[sub];
    Box box = dstBox ? *dstBox : Box{0, 0, 0, lv.width, lv.height, 1};
    if (box.left >= box.right || box.top >= box.bottom || box.right > lv.width || box.bottom > lv.height) return;
    uint32_t rowBytes = (box.right - box.left) * BytesPerPixel(d.Format);
    // With a single row the pitch is never used to step, so 0 is accepted and replaced by the
    // row's size. For two or more rows a pitch of 0 fails the next check and the update is
    // dropped.
    if (rowPitch == 0 && box.bottom - box.top == 1) rowPitch = rowBytes;
    if (rowPitch < rowBytes) return;
    core_->backend->writeTexture(*tex, sub, box, static_cast<const uint8_t*>(data), rowPitch);
}

// Replacing the state with a fresh one drops the references the old bindings held. The Device
// destructor relies on this.
void DeviceContext::ClearState() { state_ = PipelineState(); }

void DeviceContext::Flush() { core_->backend->flush(); }

}  // namespace pex::gpu
