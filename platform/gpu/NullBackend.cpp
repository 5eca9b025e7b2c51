// The null backend: textures and buffers live in CPU memory, clears and
// copies work on them, draws are only counted. It lets the engine's graphics
// logic (caches, binds, failure paths, captures of cleared frames) run without
// a GPU.

#include <cstring>
#include <map>
#include <mutex>

#include "platform/gpu/GpuInternal.hpp"

namespace pex::gpu {
namespace RuntimeSeam {
// Declared here because multisampleQuality asks it for the counts of formats that have no list of
// their own.
std::vector<uint32_t> NullSampleCounts();

namespace {
// Answers that can be changed while devices exist, so every access below takes the mutex first.
struct NullAnswers {
    std::mutex mutex;
    std::map<Format, std::vector<uint32_t>> formatSampleCounts;
    uint32_t maxTextureSize = 16384;
};
// A local static is built on first use, which works even when a setter runs during the start-up of
// another source file, and its construction is thread-safe.
NullAnswers& Answers() {
    static NullAnswers answers;
    return answers;
}
}  // namespace

// Replaces any earlier list for the format. An empty list is kept as an answer of its own, meaning
// that no count is supported, and does not fall back to the general list.
void SetNullFormatSampleCounts(Format format, std::vector<uint32_t> counts) {
    std::lock_guard lock(Answers().mutex);
    Answers().formatSampleCounts[format] = std::move(counts);
}
void SetNullMaxTextureSize(uint32_t size) {
    std::lock_guard lock(Answers().mutex);
    Answers().maxTextureSize = size;
}
// Back to the defaults (with the other seams).
void ResetNullAnswers() {
    std::lock_guard lock(Answers().mutex);
    Answers().formatSampleCounts.clear();
    // Must agree with the initialiser in NullAnswers, or a reset would leave a different limit
    // from a fresh start.
    Answers().maxTextureSize = 16384;
}
}  // namespace RuntimeSeam

namespace detail {
namespace {

// All storage sits in vectors inside the resource objects, so the destroy methods have nothing to
// release.
class NullBackend final : public Backend {
public:
    bool isNull() const override { return true; }

    HResult createTexture(Texture2D& tex, const SubresourceData* init) override {
        uint32_t bpp = BytesPerPixel(tex.desc_.Format);
        for (uint32_t l = 0; l < tex.levels_.size(); ++l) {
            auto& lv = tex.levels_[l];
            // Such a level keeps its pitch and contents, and init is not copied into it here.
            if (!lv.bytes.empty()) continue;  // dynamic textures already hold their rows
            lv.rowPitch = lv.width * bpp;
            // Widening before the multiplication matters: 16384 pixels of 16 bytes make a pitch of
            // 262144, and times 16384 rows that is 2^32, which wraps to 0 in 32 bits.
            lv.bytes.assign(size_t(lv.rowPitch) * lv.height, 0);
            if (init) {
                // When given, init must hold one entry for each level, in level order.
                auto* src = static_cast<const uint8_t*>(init[l].pSysMem);
                // Rows are copied one at a time because the source pitch may differ from the
                // tightly packed pitch here.
                for (uint32_t y = 0; y < lv.height; ++y)
                    std::memcpy(lv.bytes.data() + size_t(y) * lv.rowPitch, src + size_t(y) * init[l].SysMemPitch,
                                lv.rowPitch);
            }
        }
        return kOk;
    }
    void destroyTexture(Texture2D&) override {}

    HResult createBuffer(Buffer& buf, const void* init) override {
        // A buffer without initial data starts as zeros. With data, init must supply ByteWidth
        // bytes.
        buf.shadow_.assign(buf.desc_.ByteWidth, 0);
        if (init) std::memcpy(buf.shadow_.data(), init, buf.desc_.ByteWidth);
        return kOk;
    }
    void destroyBuffer(Buffer&) override {}
    HResult createSampler(SamplerState&) override { return kOk; }
    void destroySampler(SamplerState&) override {}
    HResult createShader(Shader&, ShaderStage) override { return kOk; }
    void destroyShader(Shader&) override {}

    // The map type is ignored, so the old bytes are still there after WriteDiscard. Writes land in
    // the buffer at once, which leaves unmapBuffer nothing to do.
    void* mapBuffer(Buffer& buf, MapType) override { return buf.shadow_.data(); }
    void unmapBuffer(Buffer&) override {}
    // No bounds check here: offset + size must not exceed ByteWidth.
    void updateBuffer(Buffer& buf, uint32_t offset, uint32_t size, const void* data) override {
        std::memcpy(buf.shadow_.data() + offset, data, size);
    }

    // The data pointer refers to the first pixel of the box, not of the level. With four-byte
    // pixels, a pitch of 400 and a box at left 2, top 1, writing starts at byte 408 while reading
    // starts at byte 0.
    void writeTexture(Texture2D& tex, uint32_t level, const Box& box, const uint8_t* data, uint32_t pitch) override {
        auto& lv = tex.levels_[level];
        if (data == lv.bytes.data()) return;  // a dynamic texture's own rows
        uint32_t bpp = BytesPerPixel(tex.desc_.Format);
        uint32_t rowBytes = (box.right - box.left) * bpp;
        for (uint32_t y = box.top; y < box.bottom; ++y)
            std::memcpy(lv.bytes.data() + size_t(y) * lv.rowPitch + size_t(box.left) * bpp,
                        data + size_t(y - box.top) * pitch, rowBytes);
    }

    // The reverse of writeTexture, with the same addressing: the caller's rows begin at the box
    // corner and lie pitch bytes apart.
    void readTexture(Texture2D& tex, uint32_t level, const Box& box, uint8_t* data, uint32_t pitch) override {
        auto& lv = tex.levels_[level];
        uint32_t bpp = BytesPerPixel(tex.desc_.Format);
        uint32_t rowBytes = (box.right - box.left) * bpp;
        for (uint32_t y = box.top; y < box.bottom; ++y)
            std::memcpy(data + size_t(y - box.top) * pitch,
                        lv.bytes.data() + size_t(y) * lv.rowPitch + size_t(box.left) * bpp, rowBytes);
    }

    void copyTexture(Texture2D& dst, uint32_t dstLevel, uint32_t x, uint32_t y, Texture2D& src, uint32_t srcLevel,
                     const Box& box) override {
        auto& s = src.levels_[srcLevel];
        uint32_t bpp = BytesPerPixel(src.desc_.Format);
        // The source box is moved to (x, y) with its size kept: a box from (8, 8) to (24, 16)
        // copied to (0, 0) becomes (0, 0) to (16, 8). The write uses the pixel size of dst, so
        // both formats need the same one.
        Box to{x, y, 0, x + (box.right - box.left), y + (box.bottom - box.top), 1};
        writeTexture(dst, dstLevel, to, s.bytes.data() + size_t(box.top) * s.rowPitch + size_t(box.left) * bpp,
                     s.rowPitch);
    }

    void clearRenderTarget(RenderTargetView& view, const float color[4]) override {
        Texture2D& tex = *view.texture();
        auto& lv = tex.levels_[view.desc_.MipSlice];
        uint32_t bpp = BytesPerPixel(tex.desc_.Format);
        // Sixteen bytes hold the widest format, four 32-bit floats. Narrower formats use the first
        // bpp bytes.
        uint8_t pixel[16] = {};
        PackColor(tex.desc_.Format, color, pixel);
        for (uint32_t y = 0; y < lv.height; ++y)
            for (uint32_t x = 0; x < lv.width; ++x)
                std::memcpy(lv.bytes.data() + size_t(y) * lv.rowPitch + size_t(x) * bpp, pixel, bpp);
    }

    void clearDepthStencil(DepthStencilView&, uint32_t, float, uint8_t) override {}
    bool draw(const PipelineState&, const DrawCall&) override { return true; }
    void flush() override {}

    uint32_t multisampleQuality(Format format, uint32_t count) override {
        // Comes first, so a format the layer does not know stays unsupported even if a list was
        // set for it.
        if (!FindFormat(format)) return 0;
        std::vector<uint32_t> counts;
        bool ownList = false;
        {
            auto& answers = RuntimeSeam::Answers();
            std::lock_guard lock(answers.mutex);
            auto it = answers.formatSampleCounts.find(format);
            // The flag is needed because an empty list and a missing one both leave counts empty.
            // The list is copied so that the lock can be dropped before NullSampleCounts is
            // called.
            if (it != answers.formatSampleCounts.end()) counts = it->second, ownList = true;
        }
        if (!ownList) counts = RuntimeSeam::NullSampleCounts();
        // With a list of 1 and 4, asking for 4 gives one quality level and asking for 8 gives 0.
        for (uint32_t c : counts)
            if (c == count) return 1;
        return 0;
    }
    uint32_t maxTextureSize() override {
        auto& answers = RuntimeSeam::Answers();
        std::lock_guard lock(answers.mutex);
        return answers.maxTextureSize;
    }
    std::u16string rendererName() override { return u"Null Device"; }
    void releaseCurrentThread() override {}
    // There is no context to own, so every thread passes the test.
    bool isCurrentOnThisThread() const override { return true; }
    // Any window can be shown straight; nothing is drawn.
    bool attachWindow(uint64_t window) override { return window != 0; }
    bool presentToWindow(Texture2D&, uint32_t) override { return true; }
};

}  // namespace

std::unique_ptr<Backend> MakeNullBackend() { return std::make_unique<NullBackend>(); }

}  // namespace detail
}  // namespace pex::gpu
