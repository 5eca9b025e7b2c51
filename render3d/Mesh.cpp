/*
 * Creates, rewrites, binds and releases GPU vertex and index buffers that are addressed by id
 * through one table. init stores the device and context and sets the null mesh that reads and
 * binds of unknown ids fall back to, so it has to run before create. Data passes from create
 * through make to MakeBuffer, and create adds it to the table only when both buffers exist. Mesh
 * wraps an id for application code and adds the creation count.
 */
#include "render3d/Mesh.hpp"

#include <cstring>

#include "core/Logger.hpp"
#include "core/Profiler.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Graphics.hpp"

namespace pex {

namespace {

constexpr int32_t kProfilerSlot = 23;
constexpr uint32_t kVertexStride = sizeof(Vertex3D);

IPexilMesh* Component() { return PexilEngine::GetMesh(); }

void CountCreation() {
    if (PexilEngine::IsAlive(kProfilerSlot)) PexilEngine::GetProfiler()->onAssetCreated();
}

void CountRelease() {
    if (PexilEngine::IsAlive(kProfilerSlot)) PexilEngine::GetProfiler()->onAssetReleased();
}

// Gives an empty Ref on failure. The usage is settled here for good: an immutable buffer takes its
// content from initial and cannot be mapped later, while a dynamic one gets the CPU write access
// that update needs.
gpu::Ref<gpu::Buffer> MakeBuffer(gpu::Device* device, const void* data, size_t bytes, uint32_t bind, bool dynamic) {
    gpu::Ref<gpu::Buffer> buffer;
    // ByteWidth has 32 bits, so a larger size would wrap in the cast and make a buffer too small
    // for the data.
    if (bytes > 0xFFFFFFFFu) return buffer;
    gpu::BufferDesc desc;
    desc.ByteWidth = uint32_t(bytes);
    desc.Usage = dynamic ? gpu::Usage::Dynamic : gpu::Usage::Immutable;
    desc.BindFlags = bind;
    desc.CPUAccessFlags = dynamic ? gpu::CpuAccess::Write : 0;
    gpu::SubresourceData initial;
    initial.pSysMem = data;
    if (gpu::Failed(device->CreateBuffer(&desc, &initial, buffer.out()))) buffer.reset();
    return buffer;
}

}  // namespace

IPexilMesh* IPexilMesh::Create() { return new CMeshD3D11(); }

CMeshD3D11::~CMeshD3D11() { meshes_.clear(); }

bool CMeshD3D11::init() {
    IPexilGraphics* graphics = PexilEngine::GetGraphics();
    D3D11Device* device = graphics ? graphics->getDevice() : nullptr;
    return init(device ? device->device() : nullptr, device ? device->context() : nullptr);
}

// Keeps plain pointers without owning them, so both have to stay valid while meshes are created,
// updated or bound.
bool CMeshD3D11::init(gpu::Device* device, gpu::DeviceContext* context) {
    device_ = device;
    context_ = context;
    std::shared_ptr<MeshData11> null;
    if (device_ && context_) null = make(MeshData::Box({3, 3, 3}, false), false);
    if (!null) {
        Logger::WriteLiteral(LogLevel::fail, u"CMeshD3D11: Null Mesh の作成に失敗しました。");
        return false;
    }
    meshes_.setNullData(std::move(null));
    return true;
}

// A failure shows as a mesh whose valid flag is still false, not as a null pointer.
std::shared_ptr<MeshData11> CMeshD3D11::make(const MeshData& data, bool dynamic) {
    auto mesh = std::make_shared<MeshData11>();
    // The counts are stored in 32 bits. For indices the byte limit in MakeBuffer is reached
    // earlier: 0x40000000 of them take 0x100000000 bytes, one more than it allows.
    if (data.vertices.size() > 0xFFFFFFFFu || data.indices.size() > 0xFFFFFFFFu) return mesh;
    mesh->vertexBuffer = MakeBuffer(device_, data.vertices.data(), data.vertices.size() * sizeof(Vertex3D),
                                    gpu::BindFlag::VertexBuffer, dynamic);
    if (!mesh->vertexBuffer) return mesh;
    mesh->indexBuffer = MakeBuffer(device_, data.indices.data(), data.indices.size() * sizeof(uint32_t),
                                   gpu::BindFlag::IndexBuffer, dynamic);
    if (!mesh->indexBuffer) {
        // Drops the vertex buffer as well, so a failed mesh holds neither.
        mesh->vertexBuffer.reset();
        return mesh;
    }
    mesh->boundingBox = data.boundingBox();
    mesh->vertexCount = uint32_t(data.vertices.size());
    mesh->indexCount = uint32_t(data.indices.size());
    mesh->stride = kVertexStride;
    mesh->valid = true;
    mesh->dynamic = dynamic;
    return mesh;
}

MeshID CMeshD3D11::create(const MeshData& data, bool dynamic) {
    if (data.vertices.empty() || data.indices.empty()) {
        Logger::WriteLiteral(LogLevel::fail, u"CMeshD3D11: 空の MeshData から Mesh を作成することはできません。");
        return 0;
    }
    std::shared_ptr<MeshData11> mesh = device_ ? make(data, dynamic) : nullptr;
    if (!mesh || !mesh->valid) {
        Logger::WriteLiteral(LogLevel::fail, u"CMeshD3D11: Mesh の作成に失敗しました。");
        return 0;
    }
    return meshes_.add(std::move(mesh));
}

void CMeshD3D11::release(MeshID id) {
    // Id 0 stands for the shared null mesh, so releasing it changes neither the table nor the
    // profiler's count.
    if (id == 0) return;
    meshes_.erase(id);
    CountRelease();
}

// The shared pointer keeps the buffers alive for the caller even if the id is released in the
// meantime.
std::shared_ptr<MeshData11> CMeshD3D11::find(MeshID id) const {
    if (std::shared_ptr<MeshData11> mesh = meshes_.get(id)) return mesh;
    return meshes_.get(0);
}

uint32_t CMeshD3D11::getVertexCount(MeshID id) {
    const auto mesh = find(id);
    return mesh ? mesh->vertexCount : 0;
}

uint32_t CMeshD3D11::getIndexCount(MeshID id) {
    const auto mesh = find(id);
    return mesh ? mesh->indexCount : 0;
}

OrientedBox CMeshD3D11::getBoundingBox(MeshID id) {
    const auto mesh = find(id);
    return mesh ? mesh->boundingBox : OrientedBox{};
}

bool CMeshD3D11::update(MeshID id, const void* data, size_t count, bool vertices, bool wait) {
    // Only a live dynamic mesh takes updates; the null mesh is static.
    const std::shared_ptr<MeshData11> mesh = meshes_.get(id);
    if (!mesh || !mesh->dynamic || !context_) return false;
    // Mapping with discard throws away the old content, so a shorter write would leave the rest
    // undefined, and a longer one would run past the buffer.
    if (count != (vertices ? mesh->vertexCount : mesh->indexCount)) return false;
    gpu::Buffer* buffer = vertices ? mesh->vertexBuffer.get() : mesh->indexBuffer.get();
    // The layer gives a discarded buffer fresh storage, so a map that is asked
    // not to wait never has to refuse.
    gpu::MappedSubresource mapped;
    if (gpu::Failed(context_->Map(buffer, 0, gpu::MapType::WriteDiscard, wait ? 0 : gpu::MapFlag::DoNotWait,
                                  &mapped))) {
        return false;
    }
    // For 36 indices this copies 36 x 4 = 144 bytes. The mapped pointer is valid only until Unmap.
    std::memcpy(mapped.pData, data, count * (vertices ? sizeof(Vertex3D) : sizeof(uint32_t)));
    context_->Unmap(buffer, 0);
    return true;
}

bool CMeshD3D11::updateIndices(MeshID id, const Array<uint32_t>& indices, bool wait) {
    return update(id, indices.data(), indices.size(), false, wait);
}

bool CMeshD3D11::updateVertices(MeshID id, const Array<Vertex3D>& vertices, bool wait) {
    return update(id, vertices.data(), vertices.size(), true, wait);
}

void CMeshD3D11::bind(MeshID id) {
    const auto mesh = find(id);
    if (!mesh || !context_) return;
    gpu::Buffer* buffers[1] = {mesh->vertexBuffer.get()};
    // The stride and the index format below have to match the Vertex3D and uint32_t arrays that
    // make uploaded.
    const uint32_t strides[1] = {kVertexStride};
    const uint32_t offsets[1] = {0};
    context_->IASetVertexBuffers(0, 1, buffers, strides, offsets);
    context_->IASetIndexBuffer(mesh->indexBuffer.get(), gpu::Format::R32_Uint, 0);
}

void Mesh::Handle::Release(uint32_t id) { Component()->release(id); }

Mesh::Mesh() : handle_(MakeHandle<Handle>(0)) {}

// The mesh component has to exist already, because its pointer is used without a test.
Mesh::Mesh(const MeshData& data) : handle_(MakeHandle<Handle>(Component()->create(data, false))) {
    CountCreation();
}

// An empty Mesh reports the null box's 6 x 6 = 36 indices, not 0.
uint32_t Mesh::numIndices() const { return Component()->getIndexCount(id()); }

}  // namespace pex
