#pragma once
// OBJ models: each shape of a Wavefront OBJ file becomes a node with a static
// mesh and the material of its MTL file. The model component keeps loaded
// models by id in its "Model" table; id 0 is the null model, without nodes.

#include <cstdint>
#include <memory>

#include "core/Color.hpp"
#include "core/Engine.hpp"
#include "core/Handle.hpp"
#include "core/String.hpp"
#include "render3d/Mesh.hpp"

namespace pex {

using ModelID = uint32_t;

// Without a material the colours are black but for a white diffuse, and the
// surface is opaque.
struct Material {
    ColorF ambient{0, 0, 0, 1};
    ColorF diffuse{1, 1, 1, 1};
    ColorF specular{0, 0, 0, 1};
    ColorF transmittance{0, 0, 0, 1};
    ColorF emission{0, 0, 0, 1};
    float shininess = 0;
    float ior = 0;
    float dissolve = 1;  // 1 opaque, 0 fully transparent
    int32_t illum = 0;
    String name;
    // The model's folder followed by the texture's name, or empty.
    String ambientTexture;
    String diffuseTexture;
    String specularTexture;
    String normalTexture;
};

struct ModelNode {
    String name;
    Mesh mesh;
    Material material;
};

struct ModelData {
    Array<ModelNode> nodes;
    bool valid = false;  // at least one node

    // The model of an OBJ file, or empty when it gives no node.
    static std::shared_ptr<ModelData> Create(const FilePath& path);
};

// The parsed file before any mesh is made.
struct OBJShape {
    String name;
    MeshData data;
    bool hasMaterialId = false;  // the first face's material decides
    int32_t materialId = -1;     // -1: a material the MTL file does not have
};
struct OBJContents {
    Array<OBJShape> shapes;
    Array<Material> materials;
};

// Reads an OBJ file and its MTL files; false (with the reason logged) when
// the file cannot be read, an MTL file is missing, or a face refers to data
// the file does not have. Texture and MTL names that lead out of the model's
// folder are logged and not followed.
bool ParseOBJ(const FilePath& path, OBJContents& contents);
// The nodes of an OBJ file, in shape order; none when ParseOBJ fails.
Array<ModelNode> LoadOBJModel(const FilePath& path);

class IPexilModel : public IPexilComponent {
public:
    static IPexilModel* Create();
    virtual bool init() = 0;
    // A new model; 0 (logged) when the path is empty or the file gives no node.
    virtual ModelID create(const FilePath& path) = 0;
    virtual void release(ModelID id) = 0;
    // Unknown ids give the null model.
    virtual const ModelData& getData(ModelID id) = 0;
};

class CModel final : public IPexilModel {
public:
    CModel() = default;
    ~CModel() override;

    bool init() override;
    ModelID create(const FilePath& path) override;
    void release(ModelID id) override;
    const ModelData& getData(ModelID id) override;

    const HandleManager<ModelData>& table() const { return models_; }

private:
    HandleManager<ModelData> models_{u"Model"};
    std::shared_ptr<ModelData> null_ = std::make_shared<ModelData>();
};

}  // namespace pex
