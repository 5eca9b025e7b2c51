/*
 * Runs the mesh component against a real headless device and checks its bookkeeping, its handles
 * and the pixels it draws. Ids come from create or from a Mesh handle; id 0 is the null mesh, a
 * 3-unit box that also answers for ids the table does not know. The table size and the profiler's
 * counters show when meshes are made and given back. Tests that look at pixels call prepareDraw
 * first, to build and bind a pipeline, and then draw, which returns a grid of lit pixels to probe
 * with litAt.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/Handle.hpp"
#include "render3d/MeshEngineTest.hpp"
#include "render3d/Math3D.hpp"
#include "render3d/Mesh.hpp"
#include "render3d/Primitive.hpp"

namespace pex {
namespace {

namespace tg = test::gpu;

// Positions are multiplied by a row-major matrix (row vectors); the colour is constant.
const char* kVsMesh = R"(#version 330 core
//@stage vertex
//@input POSITION 0 float 3
//@input NORMAL 0 float 3
//@input TEXCOORD 0 float 2
//@cbuffer cbMatrix 0 64
layout(location = 10) in vec3 POSITION0;
layout(location = 11) in vec3 NORMAL0;
layout(location = 0) in vec2 TEXCOORD0;
layout(std140, row_major) uniform cbMatrix { mat4 g_matrix; };
void main() { gl_Position = vec4(POSITION0, 1.0) * g_matrix; }
)";

// Plain white, so every covered pixel passes the brightness threshold in draw whatever its normal
// or texture coordinate.
const char* kPsWhite = R"(#version 330 core
//@stage pixel
//@outputs 1
layout(location = 0) out vec4 SV_Target0;
void main() { SV_Target0 = vec4(1.0); }
)";

// A small target to draw meshes into.
class MeshTest : public test::MeshEngineTest {
protected:
    // With 32 pixels across, one unit of clip space covers 16 pixels, which is how the probe
    // positions below are worked out.
    static constexpr uint32_t kSize = 32;

    // Builds and binds everything but the mesh's own buffers, and must run before draw. It may be
    // called again within a test to change the matrix or the culling. A failed ASSERT in here
    // leaves only this function, not the test that called it.
    void prepareDraw(const Mat4x4& matrix, gpu::CullMode cull) {
        gpu::Device* device = dc_.device.get();
        gpu::DeviceContext* ctx = dc_.context.get();
        const auto vsCode = tg::Compile(kVsMesh);
        const auto psCode = tg::Compile(kPsWhite);
        ASSERT_EQ(device->CreateVertexShader(vsCode.data(), vsCode.size(), nullptr, vs_.out()), gpu::kOk);
        ASSERT_EQ(device->CreatePixelShader(psCode.data(), psCode.size(), nullptr, ps_.out()), gpu::kOk);
        // The byte offsets 0, 12 and 24 must match the layout of Vertex3D: two groups of three
        // floats, then two floats. The layout is created against the vertex shader's code, which
        // declares the same three inputs.
        const gpu::InputElementDesc elements[3] = {
            {"POSITION", 0, gpu::Format::R32G32B32_Float, 0, 0, gpu::InputClassification::PerVertexData, 0},
            {"NORMAL", 0, gpu::Format::R32G32B32_Float, 0, 12, gpu::InputClassification::PerVertexData, 0},
            {"TEXCOORD", 0, gpu::Format::R32G32_Float, 0, 24, gpu::InputClassification::PerVertexData, 0},
        };
        ASSERT_EQ(device->CreateInputLayout(elements, 3, vsCode.data(), vsCode.size(), layout_.out()), gpu::kOk);
        gpu::BufferDesc cd;
        // The shader declares a block of 64 bytes, the size of sixteen floats, and reads it as
        // row-major, so the matrix is uploaded without transposing.
        cd.ByteWidth = sizeof(Mat4x4);
        cd.BindFlags = gpu::BindFlag::ConstantBuffer;
        gpu::SubresourceData init{&matrix};
        ASSERT_EQ(device->CreateBuffer(&cd, &init, constants_.out()), gpu::kOk);
        gpu::RasterizerDesc rd;  // solid, the given culling, clockwise front faces
        rd.CullMode = cull;
        ASSERT_EQ(device->CreateRasterizerState(&rd, rasterizer_.out()), gpu::kOk);
        gpu::DepthStencilDesc dd;
        // No depth view is bound, so visibility depends on clipping and culling alone; a triangle
        // that passes both lights its pixels whatever lies in front of it.
        dd.DepthEnable = false;
        ASSERT_EQ(device->CreateDepthStencilState(&dd, noDepth_.out()), gpu::kOk);
        target_ = tg::MakeTarget(device, kSize, kSize);

        gpu::RenderTargetView* rtv = target_.rtv.get();
        ctx->OMSetRenderTargets(1, &rtv, nullptr);
        const gpu::Viewport viewport{0, 0, float(kSize), float(kSize), 0, 1};
        ctx->RSSetViewports(1, &viewport);
        ctx->RSSetState(rasterizer_.get());
        ctx->OMSetDepthStencilState(noDepth_.get(), 0);
        ctx->IASetInputLayout(layout_.get());
        ctx->IASetPrimitiveTopology(gpu::PrimitiveTopology::TriangleList);
        ctx->VSSetShader(vs_.get());
        ctx->PSSetShader(ps_.get());
        gpu::Buffer* cb = constants_.get();
        ctx->VSSetConstantBuffers(0, 1, &cb);
    }
    // The mesh drawn whole; true for each pixel drawn, row by row.
    std::vector<bool> draw(MeshID id) {
        const float black[4] = {0, 0, 0, 1};
        dc_.context->ClearRenderTargetView(target_.rtv.get(), black);
        mesh_->bind(id);
        dc_.context->DrawIndexed(mesh_->getIndexCount(id), 0, 0);
        const auto pixels = tg::ReadBack(dc_.device.get(), dc_.context.get(), target_.texture.get());
        std::vector<bool> lit(kSize * kSize);
        // Four bytes a pixel, judged by the first channel. The size check leaves pixels unlit when
        // the read-back returns less than the whole target.
        for (uint32_t i = 0; i < kSize * kSize && 4 * i < pixels.size(); ++i) lit[i] = pixels[4 * i] > 128;
        return lit;
    }
    bool litAt(const std::vector<bool>& lit, uint32_t x, uint32_t y) { return lit[y * kSize + x]; }


    // Kept in the fixture because prepareDraw binds them and draw still uses them after it has
    // returned. As members of the derived class they are destroyed before dc_ in the base, so they
    // go before the device reference held there.
    gpu::Ref<gpu::VertexShader> vs_;
    gpu::Ref<gpu::PixelShader> ps_;
    gpu::Ref<gpu::InputLayout> layout_;
    gpu::Ref<gpu::Buffer> constants_;
    gpu::Ref<gpu::RasterizerState> rasterizer_;
    gpu::Ref<gpu::DepthStencilState> noDepth_;
    tg::Target target_;
};

TEST_F(MeshTest, NullMeshStandsInForUnknownIds) {
    for (MeshID id : {0u, 7u, 0xFFFFFFFFu}) {
        EXPECT_EQ(mesh_->getVertexCount(id), 24u) << id;
        EXPECT_EQ(mesh_->getIndexCount(id), 36u) << id;
        const OrientedBox box = mesh_->getBoundingBox(id);
        EXPECT_EQ(box.center, (Vec3{0, 0, 0}));
        EXPECT_EQ(box.size, (Vec3{3, 3, 3}));
    }
    // The one entry is the null mesh itself.
    EXPECT_EQ(mesh_->table().size(), 1u);  // look-ups left nothing behind
}

TEST_F(MeshTest, CreationAndEmptyData) {
    const MeshData box = MeshData::Box({1, 2, 4}, false);
    const MeshID id = mesh_->create(box, false);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(mesh_->getVertexCount(id), 24u);
    EXPECT_EQ(mesh_->getIndexCount(id), 36u);
    EXPECT_EQ(mesh_->getBoundingBox(id).size, (Vec3{1, 2, 4}));

    MeshData noIndices = box;
    noIndices.indices.clear();
    MeshData noVertices = box;
    noVertices.vertices.clear();
    // Either array being empty is enough for a refusal. The log is cleared on each round so that
    // the message from the first cannot satisfy the second.
    for (const MeshData* data : {&noIndices, &noVertices}) {
        log_.clear();
        EXPECT_EQ(mesh_->create(*data, false), 0u);
        EXPECT_TRUE(log_.contains(LogLevel::fail, u"CMeshD3D11: 空の MeshData から Mesh を作成することはできません。"));
    }

    // The vertex buffer, then the index buffer, refused.
    for (uint32_t nth : {1u, 2u}) {
        // With the second call refused, the vertex buffer already exists when creation fails. The
        // half-made mesh must not reach the table, which therefore ends with two entries: the null
        // mesh and the first box.
        dc_.device->InjectResult(gpu::Call::CreateBuffer, nth, gpu::kOutOfMemory);
        log_.clear();
        EXPECT_EQ(mesh_->create(box, true), 0u) << nth;
        EXPECT_TRUE(log_.contains(LogLevel::fail, u"CMeshD3D11: Mesh の作成に失敗しました。")) << nth;
    }
    EXPECT_EQ(mesh_->table().size(), 2u);
}

TEST_F(MeshTest, HandlesCountCreationsAndReleases) {
    {
        // Quality 4 gives 4 stacks of 8 slices, each with 6 indices: 192.
        Mesh mesh(MeshData::Sphere(1, 4, false));
        EXPECT_NE(mesh.id(), 0u);
        EXPECT_EQ(mesh.numIndices(), 192u);
        const Mesh copy = mesh;  // shares the id
        EXPECT_EQ(test::CountingProfiler::created, 1);
        EXPECT_EQ(mesh_->table().size(), 2u);
    }
    EXPECT_EQ(test::CountingProfiler::released, 1);
    EXPECT_EQ(mesh_->table().size(), 1u);

    {
        Mesh failed{MeshData{}};  // the null mesh, still counted as made
        EXPECT_EQ(failed.id(), 0u);
        EXPECT_EQ(failed.numIndices(), 36u);
    }
    EXPECT_EQ(test::CountingProfiler::created, 2);
    EXPECT_EQ(test::CountingProfiler::released, 1);  // releasing 0 counts nothing
    mesh_->release(0);
    EXPECT_EQ(test::CountingProfiler::released, 1);
    EXPECT_EQ(mesh_->table().size(), 1u);

    // A handle that outlives the engine gives nothing back.
    auto late = std::make_unique<Mesh>(MeshData::Box(1));
    // The engine goes first on purpose, so the handle's destructor finds none and the released
    // count must stay at 1.
    engine_.reset();
    late.reset();
    EXPECT_EQ(test::CountingProfiler::released, 1);
}

// The last copy of a handle may go on any thread; its buffers go later, on
// the thread that draws.
TEST_F(MeshTest, HandleDroppedOnAnotherThreadGivesItsIdBack) {
    auto mesh = std::make_unique<Mesh>(MeshData::Box(1));
    const MeshID id = mesh->id();
    ASSERT_NE(id, 0u);
    // Joined at once, so the drop is complete before the counters are read, and any change they
    // show could only come from that thread.
    std::thread([&] { mesh.reset(); }).join();
    // Dropped off the owner thread, the release waits for the owner's turn.
    EXPECT_EQ(test::CountingProfiler::released, 0);
    EXPECT_EQ(mesh_->table().size(), 2u);
    // Returns how many queued releases it ran. Only now does the id leave the table and the
    // profiler count it.
    EXPECT_EQ(HandleRelease::RunQueued(), 1u);
    EXPECT_EQ(test::CountingProfiler::released, 1);
    EXPECT_EQ(mesh_->getIndexCount(id), 36u);  // the null mesh now
    EXPECT_EQ(mesh_->table().size(), 1u);
    // A stale id must still be bindable, and creating a mesh must still work after a queued
    // release.
    mesh_->bind(id);
    EXPECT_NE(mesh_->create(MeshData::Sphere(1, 4, false), false), 0u);
}

TEST_F(MeshTest, PrimitivesAreSevenStaticMeshes) {
    IPexilPrimitive* primitives = PexilEngine::GetPrimitive();
    ASSERT_TRUE(primitives->init());
    // Vertex and index counts in the order of the primitive numbers. They match the generators'
    // formulas: 128 and 378, for instance, are a disc of quality 63, with 2 * 64 vertices and 2 *
    // 63 * 3 indices.
    const uint32_t counts[7][2] = {{8, 12}, {24, 36}, {1225, 6912}, {128, 378}, {256, 756}, {192, 378}, {8, 12}};
    for (uint32_t i = 0; i < 7; ++i) {
        const Mesh& mesh = primitives->getMesh(i);
        EXPECT_NE(mesh.id(), 0u) << i;
        EXPECT_EQ(mesh_->getVertexCount(mesh.id()), counts[i][0]) << i;
        EXPECT_EQ(mesh.numIndices(), counts[i][1]) << i;
        // The array has exactly the mesh's own vertex count, so the refusal comes from the mesh
        // being static and not from a wrong size.
        EXPECT_FALSE(mesh_->updateVertices(mesh.id(), Array<Vertex3D>(counts[i][0]), true)) << i;
    }
    EXPECT_EQ(test::CountingProfiler::created, 7);
    EXPECT_EQ(mesh_->getBoundingBox(primitives->getMesh(Primitives::kWall).id()).size, (Vec3{1, 1, 0}));
    // Numbers past the table give the null mesh.
    for (uint32_t i : {7u, 0xFFFFFFFFu}) EXPECT_EQ(primitives->getMesh(i).id(), 0u);
}

TEST_F(MeshTest, UpdatesOnlyDynamicMeshesOfTheSameCount) {
    prepareDraw(Mat4x4::Identity(), gpu::CullMode::None);
    // A quad over the left half of the target, in clip space.
    MeshData quad;
    quad.vertices = {{{-1, 1, 0.5f}, {}, {}}, {{0, 1, 0.5f}, {}, {}}, {{-1, -1, 0.5f}, {}, {}}, {{0, -1, 0.5f}, {}, {}}};
    // Two triangles sharing the edge from corner 1 to corner 2. With the identity matrix the quad
    // spans x from -1 to 0, which is columns 0 to 15.
    quad.indices = {0, 1, 2, 2, 1, 3};
    const MeshID dynamic = mesh_->create(quad, true);
    const MeshID fixed = mesh_->create(quad, false);
    ASSERT_NE(dynamic, 0u);

    Array<Vertex3D> right = quad.vertices;
    for (Vertex3D& v : right) v.position.x += 1;
    Array<Vertex3D> longer = right;
    longer.push_back(longer.back());
    Array<Vertex3D> shorter = right;
    shorter.pop_back();
    // Six refusals: a vertex array too long or too short, a static mesh, the null mesh given its
    // correct 24 vertices, too few indices, and indices for a static mesh. The draw that follows
    // shows that the dynamic mesh still has its first contents.
    EXPECT_FALSE(mesh_->updateVertices(dynamic, longer, true));
    EXPECT_FALSE(mesh_->updateVertices(dynamic, shorter, false));
    EXPECT_FALSE(mesh_->updateVertices(fixed, right, true));
    EXPECT_FALSE(mesh_->updateVertices(0, MeshData::Box(3).vertices, true));
    EXPECT_FALSE(mesh_->updateIndices(dynamic, {0, 1, 2}, true));
    EXPECT_FALSE(mesh_->updateIndices(fixed, {0, 1, 2, 2, 1, 3}, true));
    std::vector<bool> lit = draw(dynamic);
    EXPECT_TRUE(litAt(lit, 4, 16));
    EXPECT_FALSE(litAt(lit, 27, 16));

    ASSERT_TRUE(mesh_->updateVertices(dynamic, right, false));
    // One triangle only: the upper-left half of the right quad.
    ASSERT_TRUE(mesh_->updateIndices(dynamic, {0, 1, 2, 0, 1, 2}, true));
    lit = draw(dynamic);
    EXPECT_FALSE(litAt(lit, 4, 16));
    EXPECT_TRUE(litAt(lit, 18, 4));
    EXPECT_FALSE(litAt(lit, 30, 30));
}

// Culling, clip origin and the rows of the target agree: a box is seen from
// outside and culled from inside with the default back-face culling.
TEST_F(MeshTest, BoxIsVisibleFromOutsideAndCulledFromInside) {
    const MeshID outside = mesh_->create(MeshData::Box({1, 1, 1}, false), false);
    const MeshID inside = mesh_->create(MeshData::Box({1, 1, 1}, true), false);
    const Camera far{{1, 2, -3}, {0, 0, 0}, {0, 1, 0}, 45, 0.1};
    // From the centre with a 90 degree view, the face at z = 0.5 is exactly as high as the view
    // there. Both pixel (16, 16) and pixel (16, 2) therefore look at that one face, and the near
    // distance of 0.1 does not clip it.
    const Camera within{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 90, 0.1};

    prepareDraw(far.viewProjectionMatrix(1.0), gpu::CullMode::Back);
    std::vector<bool> lit = draw(outside);
    EXPECT_TRUE(litAt(lit, 16, 16));
    EXPECT_FALSE(litAt(lit, 1, 1));

    prepareDraw(within.viewProjectionMatrix(1.0), gpu::CullMode::Back);
    lit = draw(outside);
    // From within, the outer box shows only its back faces, so culling leaves the target black.
    EXPECT_FALSE(litAt(lit, 16, 16));
    EXPECT_FALSE(litAt(lit, 16, 2));
    lit = draw(inside);  // an inside-out box is seen from within
    EXPECT_TRUE(litAt(lit, 16, 16));
    EXPECT_TRUE(litAt(lit, 16, 2));

    // Without culling the outer box is there from within too.
    prepareDraw(within.viewProjectionMatrix(1.0), gpu::CullMode::None);
    EXPECT_TRUE(litAt(draw(outside), 16, 16));

    // A plane facing -z seen from -z with its top-left corner at the top left.
    MeshData corner = MeshData::Plane({1, 1}, {1, 1}, {0, 0}, 1);
    corner.indices.resize(3);  // only the front triangle 0, 1, 2: the upper-left half
    const MeshID half = mesh_->create(corner, false);
    // At distance 1 a 90 degree view is 2 units high, so the unit plane covers pixels 8 to 24 each
    // way. Pixel (10, 10) falls in the triangle that was kept and (22, 22) in the one cut off; an
    // image flipped both ways would swap the two results.
    const Camera front{{0, 0, -1}, {0, 0, 0}, {0, 1, 0}, 90, 0.1};
    prepareDraw(front.viewProjectionMatrix(1.0), gpu::CullMode::Back);
    lit = draw(half);
    EXPECT_TRUE(litAt(lit, 10, 10));
    EXPECT_FALSE(litAt(lit, 22, 22));
}

}  // namespace
}  // namespace pex
