// The deferred renderer's shaders in pixels: whole frames of the graphics
// component on the headless OpenGL device, read back from the back buffer.

// The layer's test helpers come first: they name the layer's classes
// unqualified, before the engine's classes of the same names are declared.
#include "platform/gpu/GpuTestUtil.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <functional>

#include "core/Profiler.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/GraphicsTestUtil.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/RenderTargets.hpp"
#include "graphics/Texture.hpp"
#include "render3d/DeferredRenderer.hpp"
#include "render3d/Primitive.hpp"

namespace pex {
namespace {

namespace tg = test::gpu;

struct Pixel {
    int r, g, b;
};

class DeferredPixelTest : public test::GraphicsEngineTest {
protected:
    void SetUp() override {
        GraphicsEngineTest::SetUp();
        ASSERT_TRUE(startGraphics(gpu::BackendKind::OpenGL)) << "no headless OpenGL device";
        graphics = PexilEngine::GetGraphics();
        renderer = PexilEngine::GetDeferredRenderer();
        box = PexilEngine::GetPrimitive()->getMesh(Primitives::kBox);
        ASSERT_FALSE(box.isEmpty());
        size = graphics->getRenderTarget()->getSize();
        scale.m[0][0] = scale.m[1][1] = scale.m[2][2] = 4;  // a box of edge 4 at the origin
    }

    // One frame: the recording, then the graphics component's render.
    void frame(const std::function<void()>& record) {
        graphics->clear();
        record();
        ASSERT_TRUE(graphics->render());
        gpu::Device* device = graphics->getDevice()->device();
        gpu::DeviceContext* context = graphics->getDevice()->context();
        gpu::Texture2D* back = PexilEngine::GetTexture()->getTexture2D(graphics->getRenderTarget()->backBuffer().id());
        ASSERT_NE(back, nullptr);
        pixels = tg::ReadBack(device, context, back);
        ASSERT_EQ(pixels.size(), size_t(size.x) * size.y * 4);
    }
    Pixel at(int x, int y) const {
        const uint8_t* p = &pixels[(size_t(y) * size.x + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // The pixel a world point of the default camera lands on.
    Pixel project(const Vec3& p) const {
        const Mat4x4 m = Camera{}.viewProjectionMatrix(double(size.x) / size.y);
        double v[4];
        for (int c = 0; c < 4; ++c) v[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
        const int x = int((v[0] / v[3] + 1) * 0.5 * size.x);
        const int y = int((1 - v[1] / v[3]) * 0.5 * size.y);
        return at(x, y);
    }
    static bool Near(const Pixel& p, int r, int g, int b, int tolerance = 3) {
        return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance;
    }
    void drawBox(const ColorF& color = {1, 1, 1, 1}) { renderer->drawMesh(box, 0, 36, {}, scale, color); }

    IPexilGraphics* graphics = nullptr;
    IDeferredRenderer* renderer = nullptr;
    Mesh box;
    Size size;
    Mat4x4 scale;
    std::vector<uint8_t> pixels;
};

TEST_F(DeferredPixelTest, DefaultCameraAndLightShowTheBoxLitFromTheFront) {
    // The G-buffer and 3D targets come with the first frame that draws in 3D.
    const D3D11RenderTarget& targets = *graphics->getRenderTarget();
    EXPECT_TRUE(targets.albedo().isEmpty());
    frame([&] { drawBox(); });
    for (const Texture* t : {static_cast<const Texture*>(&targets.albedo()),
                             static_cast<const Texture*>(&targets.depth()),
                             static_cast<const Texture*>(&targets.normal()),
                             static_cast<const Texture*>(&targets.lightAccumulation()),
                             static_cast<const Texture*>(&targets.scene3D()),
                             static_cast<const Texture*>(&targets.depth3D())})
        EXPECT_FALSE(t->isEmpty());
    const Pixel front = project({0, 0, -2});  // faces the camera and the light
    const Pixel top = project({0, 2, 0.5});   // faces up: lit at a grazing angle
    const Pixel centre = at(size.x / 2, size.y / 2);
    EXPECT_GT(front.r, 200);
    EXPECT_TRUE(front.r == front.g && front.g == front.b);
    EXPECT_GT(top.r, 60);
    EXPECT_GT(front.r, top.r + 20);
    EXPECT_GT(centre.r, 200);
    // Pixels without geometry keep the background colour.
    EXPECT_TRUE(Near(at(2, 2), 11, 22, 33)) << at(2, 2).r << " " << at(2, 2).g << " " << at(2, 2).b;
    EXPECT_TRUE(Near(at(size.x - 3, size.y - 3), 11, 22, 33));
}

TEST_F(DeferredPixelTest, BackFacesAreCulledFromInsideTheBox) {
    frame([&] {
        Camera inside;
        inside.eyePosition = {0, 0, 0};
        inside.focusPosition = {0, 0, 1};
        renderer->setCamera(inside);
        drawBox();
    });
    EXPECT_TRUE(Near(at(size.x / 2, size.y / 2), 11, 22, 33));
    // The same box seen from outside again.
    frame([&] {
        renderer->setCamera(Camera{});
        drawBox();
    });
    EXPECT_GT(at(size.x / 2, size.y / 2).r, 200);
}

// Red fog over a box about 14 away from the eye; each type's parameters fog
// it fully but for type 0, which has none.
TEST_F(DeferredPixelTest, EveryFogTypeTintsAFarObject) {
    struct Case {
        int32_t type;
        double param[4];
        bool fogged;
    } cases[] = {
        {0, {2, 10, 0, 0}, false},
        {1, {2, 10, 0, 0}, true},  // linear: full from 10 on
        {2, {1, 0, 0, 0}, true},   // exponential
        {3, {1, 0, 0, 0}, true},   // squared exponential
        {4, {1, -10, 0, 0}, true}, // height fog above -10
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Fog fog;
        fog.color = {1, 0, 0, 1};
        std::copy(std::begin(c.param), std::end(c.param), fog.param);
        fog.type = c.type;
        frame([&] {
            renderer->setFog(fog);
            drawBox();
        });
        const Pixel centre = at(size.x / 2, size.y / 2);
        // The fog amount is kept at half precision: an amount just below 1
        // leaves a trace of the lit colour that the sRGB encoding lifts.
        if (c.fogged) EXPECT_TRUE(Near(centre, 255, 0, 0, 8)) << centre.r << " " << centre.g << " " << centre.b;
        else EXPECT_GT(centre.g, 200);
        // The background is not fogged.
        EXPECT_TRUE(Near(at(2, 2), 11, 22, 33));
    }
}

TEST_F(DeferredPixelTest, PointLightsAndColouredInstancesAddUp) {
    frame([&] {
        Light off = Light::Off();
        renderer->setLight(0, off);
        renderer->setAmbientColor({0, 0, 0, 1});
        Light point = Light::Off();
        point.type = int32_t(LightType::Point);
        point.diffuse = {1, 1, 1, 1};
        point.position = {0, 0, -6};  // in front of the front face
        point.attenuation = {1, 0, 0};
        renderer->setLight(7, point);
        drawBox({1, 0, 0, 0.2});  // alpha is forced to 1
    });
    const Pixel front = project({0, 0, -2});
    EXPECT_GT(front.r, 200);
    EXPECT_LT(front.g, 5);
    // Faces the point light cannot see stay black.
    EXPECT_TRUE(Near(project({0, 2, 0.5}), 0, 0, 0, 2));
}

TEST_F(DeferredPixelTest, TheProfilerCountsTheMergedDraws) {
    IPexilProfiler* profiler = PexilEngine::GetProfiler();
    profiler->resetFrameStatistics();
    frame([&] {
        drawBox();
        drawBox();  // merged into the first draw
        renderer->setRasterizerState(RasterizerStatePreset::SolidCullNone);
        drawBox();
    });
    profiler->resetFrameStatistics();
    EXPECT_EQ(profiler->getStatistics()->deferredDrawCalls, 2);
}

}  // namespace
}  // namespace pex
