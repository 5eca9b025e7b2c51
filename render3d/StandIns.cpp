// PLACEHOLDERS: see StandIns.hpp.
#include "render3d/StandIns.hpp"

namespace pex {

namespace {

class CD3D11DeferredRenderer final : public IDeferredRenderer {
public:
    // The default camera's matrices are there from the start, so the mouse
    // ray is right before any camera is set.
    bool init() override {
        const Size size = BackBufferSize();
        matrices_ = camera_.matrices(size.y > 0 ? AspectOf(size) : 4.0 / 3.0);
        return true;
    }
    bool isEmpty() override { return true; }
    void flush() override {}
    void accumulateLights() override {}
    void finalize() override {}
    void resetCommands() override {}
    void resize(const Size& size) override { matrices_ = camera_.matrices(AspectOf(size)); }
    const Camera& getCamera() override { return camera_; }
    const ViewProjectionMatrices& getMatrices() override { return matrices_; }

private:
    Camera camera_;
    ViewProjectionMatrices matrices_ = camera_.matrices(4.0 / 3.0);
};

class CD3D11ForwardRenderer final : public IForwardRenderer {
public:
    bool init() override { return true; }
    bool isEmpty() override { return true; }
    void flush() override {}
    void resetCommands() override {}
    void resize(const Size&) override {}
    void setViewport(int32_t, int32_t, int32_t, int32_t) override {}
};

}  // namespace

const Camera& IDeferredRenderer::getCamera() {
    static const Camera camera;
    return camera;
}

const ViewProjectionMatrices& IDeferredRenderer::getMatrices() {
    static const ViewProjectionMatrices matrices = Camera{}.matrices(4.0 / 3.0);
    return matrices;
}

IDeferredRenderer* IDeferredRenderer::Create() { return new CD3D11DeferredRenderer(); }
IForwardRenderer* IForwardRenderer::Create() { return new CD3D11ForwardRenderer(); }

}  // namespace pex
