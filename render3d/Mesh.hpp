#pragma once
// Meshes: indexed triangle lists of Vertex3D in GPU buffers, kept by id in the
// mesh component's "Mesh" table. Id 0 is the null mesh, a box of edge 3.

#include <cstdint>
#include <memory>

#include "core/Engine.hpp"
#include "core/Handle.hpp"
#include "platform/gpu/Gpu.hpp"
#include "render3d/MeshData.hpp"

namespace pex {

using MeshID = uint32_t;

// The GPU side of one mesh.
struct MeshData11 {
    OrientedBox boundingBox;
    gpu::Ref<gpu::Buffer> vertexBuffer;
    gpu::Ref<gpu::Buffer> indexBuffer;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    uint32_t stride = 0;
    bool valid = false;    // both buffers were made
    bool dynamic = false;  // the buffers may be rewritten
};

class IPexilMesh : public IPexilComponent {
public:
    static IPexilMesh* Create();
    virtual bool init() = 0;
    // A new mesh; 0 (logged) when the data is empty or the buffers fail.
    virtual MeshID create(const MeshData& data, bool dynamic) = 0;
    virtual void release(MeshID id) = 0;
    // Unknown ids describe the null mesh.
    virtual uint32_t getVertexCount(MeshID id) = 0;
    virtual uint32_t getIndexCount(MeshID id) = 0;
    virtual OrientedBox getBoundingBox(MeshID id) = 0;
    // Dynamic meshes only, with exactly the mesh's count; wait false gives up
    // when the buffer is still in use.
    virtual bool updateIndices(MeshID id, const Array<uint32_t>& indices, bool wait) = 0;
    virtual bool updateVertices(MeshID id, const Array<Vertex3D>& vertices, bool wait) = 0;
    // Binds the buffers to input slot 0 and the index input.
    virtual void bind(MeshID id) = 0;
};

class CMeshD3D11 final : public IPexilMesh {
public:
    CMeshD3D11() = default;
    ~CMeshD3D11() override;

    // Takes the device from the graphics component.
    bool init() override;
    // The same with a given device (tests and tools).
    bool init(gpu::Device* device, gpu::DeviceContext* context);

    MeshID create(const MeshData& data, bool dynamic) override;
    void release(MeshID id) override;
    uint32_t getVertexCount(MeshID id) override;
    uint32_t getIndexCount(MeshID id) override;
    OrientedBox getBoundingBox(MeshID id) override;
    bool updateIndices(MeshID id, const Array<uint32_t>& indices, bool wait) override;
    bool updateVertices(MeshID id, const Array<Vertex3D>& vertices, bool wait) override;
    void bind(MeshID id) override;

    // The table, for tests.
    const HandleManager<MeshData11>& table() const { return meshes_; }

private:
    std::shared_ptr<MeshData11> make(const MeshData& data, bool dynamic);
    // The data of the id, or the null mesh's when the id is unknown.
    std::shared_ptr<MeshData11> find(MeshID id) const;
    bool update(MeshID id, const void* data, size_t count, bool vertices, bool wait);

    gpu::Device* device_ = nullptr;
    gpu::DeviceContext* context_ = nullptr;
    HandleManager<MeshData11> meshes_{u"Mesh"};
};

// The application's mesh: a shared handle of an id. The last copy gives the id
// back (on any thread) while the engine and the mesh component exist.
class Mesh {
public:
    struct Handle {
        static constexpr int32_t kOwnerSlot = 41;
        static void Release(uint32_t id);
    };

    // The null mesh; counts nothing.
    Mesh();
    // A static mesh of the data (the null mesh when that fails), counted as an
    // asset creation either way.
    explicit Mesh(const MeshData& data);
    virtual ~Mesh() = default;
    Mesh(const Mesh&) = default;
    Mesh& operator=(const Mesh&) = default;

    MeshID id() const { return handle_->id(); }
    bool isEmpty() const { return id() == 0; }
    uint32_t numIndices() const;

private:
    std::shared_ptr<PexilHandle<Handle>> handle_;
};

}  // namespace pex
