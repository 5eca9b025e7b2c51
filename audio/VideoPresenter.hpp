#pragma once
// How the media player's pictures reach the screen: on the thread that runs
// the frames (which holds the GPU context), while a video is active, the frame
// loop asks the presenter to show the newest picture.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Geometry.hpp"
#include "platform/gpu/Gpu.hpp"
#include "platform/media/Player.hpp"

namespace pex {

class VideoPresenter {
public:
    virtual ~VideoPresenter() = default;
    // Draws the newest picture of `display` (null: no video) into its region
    // and shows the frame.
    virtual void presentLatest(platform::media::VideoDisplayControl* display) = 0;
};

// Takes the pictures and shows nothing (headless runs and tests).
class NullPresenter final : public VideoPresenter {
public:
    void presentLatest(platform::media::VideoDisplayControl* display) override;
    // The pictures taken so far, and the last one (RGBA, top row first).
    uint64_t frames() const { return frames_; }
    const std::vector<uint8_t>& lastFrame() const { return pixels_; }
    // The display's number of the last picture taken: a session numbers its
    // pictures 1, 2, ... as it publishes them.
    uint64_t serial() const { return serial_; }

private:
    uint64_t frames_ = 0;
    uint64_t serial_ = 0;
    std::vector<uint8_t> pixels_;
};

// Draws a picture stretched into a region of a render target through the GPU
// layer: the picture is uploaded to a texture of its own (again only when a
// new one comes) and drawn as a quad. The context's bindings are put back
// afterwards.
class VideoQuad {
public:
    // RGBA, top row first, `width` × 4 bytes a row.
    bool upload(gpu::Device* device, const uint8_t* rgba, int32_t width, int32_t height);
    bool draw(gpu::Device* device, gpu::Texture2D* target, const Rect& region);
    bool hasPicture() const { return bool(srv_); }

private:
    bool makePipeline(gpu::Device* device);

    gpu::Ref<gpu::Texture2D> texture_;
    gpu::Ref<gpu::ShaderResourceView> srv_;
    int32_t width_ = 0, height_ = 0;
    gpu::Ref<gpu::VertexShader> vs_;
    gpu::Ref<gpu::PixelShader> ps_;
    gpu::Ref<gpu::SamplerState> sampler_;
    gpu::Ref<gpu::BlendState> blend_;
    gpu::Ref<gpu::RasterizerState> rasterizer_;
    gpu::Ref<gpu::DepthStencilState> depth_;
};

// The engine's presenter: draws into the swap chain's back buffer (over the
// frame the application rendered) and presents it.
class GpuVideoPresenter final : public VideoPresenter {
public:
    void presentLatest(platform::media::VideoDisplayControl* display) override;

private:
    VideoQuad quad_;
    uint64_t serial_ = 0;
    std::vector<uint8_t> pixels_;
};

}  // namespace pex
