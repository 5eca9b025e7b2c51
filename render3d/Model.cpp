/*
 * Loads Wavefront OBJ files through tinyobj and keeps the resulting models by id. CModel::create()
 * goes through ModelData::Create() and LoadOBJModel() to ParseOBJ(), which reads the file and its
 * MTL files, converts the materials and has BuildShape() make one indexed mesh per shape.
 * ParseOBJ() judges success by the collected error text, so helpers report trouble by adding to
 * that text. A model without nodes is not stored, and getData() answers with the shared null model
 * whenever the table has nothing for an id.
 */
#include "render3d/Model.hpp"

#include <sys/stat.h>
#include <tiny_obj_loader.h>

#include <fstream>
#include <string>
#include <unordered_map>

#include "core/CharacterSet.hpp"
#include "core/FileSystem.hpp"
#include "core/Logger.hpp"
#include "core/Profiler.hpp"
#include "core/Resource.hpp"

namespace pex {

namespace {

constexpr int32_t kProfilerSlot = 23;

// True when a name from the file stays inside the model's folder: relative,
// without a drive, and without a ".." component.
bool StaysInFolder(const std::string& name) {
    // Both separators count on every platform, since model files often carry names written on
    // another system.
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        // Whole components are compared, so "tex/../a.png" is refused at its second component
        // while "a..b.png" passes.
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

void LogOutsideFolder(const std::string& name) {
    Logger::Write(LogLevel::fail,
                  u"OBJ ファイル: モデルのフォルダーの外を指す名前は使えません: " + CharacterSet::Widen(name));
}

// Opens only a regular file: a FIFO or device named by a model would block
// the load for ever.
bool OpenRegularFile(std::ifstream& in, const std::string& native) {
    // A missing file fails in stat, so false covers missing, non-regular and unopenable files
    // alike.
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    in.open(native, std::ios::binary);
    return in.is_open();
}

// Reads the MTL files an OBJ file names, from the OBJ file's folder only. A
// file that cannot be read is an error.
class FolderMaterialReader final : public tinyobj::MaterialReader {
public:
    // The folder is put directly in front of each name, so it must already end with a separator.
    explicit FolderMaterialReader(std::string folder) : folder_(std::move(folder)) {}

    // The text added to err matters more than the returned false: ParseOBJ() gives up whenever err
    // is not empty, even if the loader itself carries on without the material file.
    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* names, std::string* warn, std::string* err) override {
        if (!StaysInFolder(name)) {
            LogOutsideFolder(name);
            if (err) *err += "Material file [ " + name + " ] is outside the model's folder\n";
            return false;
        }
        std::ifstream in;
        if (!OpenRegularFile(in, folder_ + name)) {
            if (err) *err += "Material file [ " + name + " ] not found in a path : " + folder_ + "\n";
            return false;
        }
        // LoadMtl returns nothing and reports through warn and err, so true here means only that
        // the file was opened.
        tinyobj::LoadMtl(names, materials, &in, warn, err);
        return true;
    }

private:
    std::string folder_;
};

// Reads three components; alpha is fixed at 1 because opacity travels separately in dissolve.
ColorF ToColor(const tinyobj::real_t* c) { return {c[0], c[1], c[2], 1.0}; }

// A refused name gives the same empty path as no texture at all, so the model still loads, unlike
// with a refused MTL name. Whether the texture exists is not checked here.
String TexturePath(const FilePath& folder, const std::string& name) {
    if (name.empty()) return {};
    if (!StaysInFolder(name)) {
        LogOutsideFolder(name);
        return {};
    }
    return folder + CharacterSet::Widen(name);
}

Material ToMaterial(const tinyobj::material_t& m, const FilePath& folder) {
    Material out;
    out.ambient = ToColor(m.ambient);
    out.diffuse = ToColor(m.diffuse);
    out.specular = ToColor(m.specular);
    out.transmittance = ToColor(m.transmittance);
    out.emission = ToColor(m.emission);
    out.shininess = m.shininess;
    out.ior = m.ior;
    out.dissolve = m.dissolve;
    out.illum = m.illum;
    out.name = CharacterSet::Widen(m.name);
    out.ambientTexture = TexturePath(folder, m.ambient_texname);
    out.diffuseTexture = TexturePath(folder, m.diffuse_texname);
    out.specularTexture = TexturePath(folder, m.specular_texname);
    out.normalTexture = TexturePath(folder, m.normal_texname);
    return out;
}

// Zero-based indices into the file's arrays; n or t is -1 for every corner when the shape does not
// use that attribute.
struct CornerKey {
    int v, n, t;
    bool operator==(const CornerKey&) const = default;
};
// The casts to 32 bits keep a -1 from filling the upper half of the hash. Multiplying between the
// steps makes the order of the indices count, and the last shift folds high bits into the low
// ones.
struct CornerHash {
    size_t operator()(const CornerKey& k) const {
        uint64_t h = uint32_t(k.v);
        h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(k.n);
        h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(k.t);
        return size_t(h ^ (h >> 29));
    }
};

// One vertex per distinct (position, normal, texture coordinate) triple of the
// shape, faces split into fans of triangles. False when a face refers to data
// the file does not have.
bool BuildShape(const tinyobj::attrib_t& attrib, const tinyobj::mesh_t& mesh, MeshData& data) {
    const size_t positions = attrib.vertices.size() / 3;
    const size_t normals = attrib.normals.size() / 3;
    const size_t texcoords = attrib.texcoords.size() / 2;
    bool allNormals = true, allTexcoords = true;
    // Every index is checked before anything is read through it. A negative normal or texture
    // index means absent, and one such corner drops that attribute for the whole shape: if 1
    // corner of 36 lacks a normal, all 36 are keyed with -1.
    for (const tinyobj::index_t& i : mesh.indices) {
        if (i.vertex_index < 0 || size_t(i.vertex_index) >= positions) return false;
        if (i.normal_index >= 0 && size_t(i.normal_index) >= normals) return false;
        if (i.texcoord_index >= 0 && size_t(i.texcoord_index) >= texcoords) return false;
        allNormals = allNormals && i.normal_index >= 0;
        allTexcoords = allTexcoords && i.texcoord_index >= 0;
    }

    // Most positions meet one normal and texture coordinate only: the first
    // vertex made at each position is found directly, the others by the map.
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    std::vector<uint32_t> firstAt(positions, kNone);
    // Runs parallel to data.vertices: keys[i] is the triple that made vertex i. This needs data to
    // be empty on entry.
    std::vector<CornerKey> keys;
    std::unordered_map<CornerKey, uint32_t, CornerHash> others;
    Array<uint32_t> corners;
    corners.reserve(mesh.indices.size());
    for (const tinyobj::index_t& i : mesh.indices) {
        const CornerKey key{i.vertex_index, allNormals ? i.normal_index : -1, allTexcoords ? i.texcoord_index : -1};
        uint32_t& firstHere = firstAt[size_t(key.v)];
        uint32_t index = firstHere;
        if (index == kNone || !(keys[index] == key)) {
            // The map is consulted only when the position already has a vertex with another key.
            // For position 5 with normals 0, 1, 1, the first corner makes vertex 0 through
            // firstAt, the second makes vertex 1 and enters it in the map, and the third finds 1
            // there, giving corners 0, 1, 1. The number stored in the map is the size before the
            // vertex is added, so it equals the index taken below.
            const auto [it, added] =
                index == kNone ? std::pair{others.end(), true} : others.try_emplace(key, uint32_t(data.vertices.size()));
            if (!added) {
                corners.push_back(it->second);
                continue;
            }
            index = uint32_t(data.vertices.size());
            if (firstHere == kNone) firstHere = index;
            keys.push_back(key);
            Vertex3D v;
            const tinyobj::real_t* p = &attrib.vertices[3 * size_t(key.v)];
            v.position = {p[0], p[1], p[2]};
            if (allNormals) {
                const tinyobj::real_t* n = &attrib.normals[3 * size_t(key.n)];
                v.normal = {n[0], n[1], n[2]};
            }
            if (allTexcoords) {
                const tinyobj::real_t* t = &attrib.texcoords[2 * size_t(key.t)];
                // OBJ texture coordinates grow upwards from the bottom edge; the flip makes them
                // grow downwards, so 0.25 becomes 0.75.
                v.texcoord = {t[0], 1.0f - t[1]};
            }
            data.vertices.push_back(v);
        }
        corners.push_back(index);
    }

    data.indices.reserve(corners.size());
    size_t first = 0;
    for (unsigned char count : mesh.num_face_vertices) {
        if (first + count > corners.size()) return false;
        // A face of five corners gives (0,1,2), (0,2,3) and (0,3,4). One with fewer than three
        // gives no triangle, but its corners are still stepped over so that the next face starts
        // at the right place.
        for (size_t k = 1; k + 1 < count; ++k) {
            data.indices.push_back(corners[first]);
            data.indices.push_back(corners[first + k]);
            data.indices.push_back(corners[first + k + 1]);
        }
        first += count;
    }
    // Has to wait for the finished triangle list. As the keys then hold no normal, faces meeting
    // at a position share its vertex unless their texture coordinates differ, and the result is
    // smooth across them.
    if (!allNormals && !data.indices.empty()) data.computeNormals();
    return true;
}

// A model may be released after the profiler has gone, hence the check before it is fetched.
void CountRelease() {
    if (PexilEngine::IsAlive(kProfilerSlot)) PexilEngine::GetProfiler()->onAssetReleased();
}

}  // namespace

bool ParseOBJ(const FilePath& path, OBJContents& contents) {
    // Cleared first, so that a failed load does not leave the contents of an earlier one.
    contents = {};
    const FilePath folder = FileSystem::ParentPath(path);
    std::string err, warn;
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::ifstream in;
    if (IsResourcePath(path.view()) || !OpenRegularFile(in, FileSystem::ToNative(path))) {
        err = "Cannot open file [" + FileSystem::ToNative(path) + "]\n";
    } else {
        // Polygons are split here rather than by the loader, so that every
        // index is checked before any position is read.
        FolderMaterialReader reader(FileSystem::ToNative(folder));
        // The two flags turn off triangulation and the filling in of default vertex colours. The
        // general message is used only when the loader gave no reason, so the test of err below
        // catches every failure.
        if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, &reader, false, false) && err.empty()) {
            err = "Failed to load the OBJ file\n";
        }
    }
    // Warnings are logged before the error check, so they also appear for a load that fails.
    if (!warn.empty()) Logger::Write(LogLevel::warning, CharacterSet::Widen(warn));
    if (!err.empty()) {
        Logger::Write(LogLevel::fail, CharacterSet::Widen(err));
        return false;
    }

    contents.materials.reserve(materials.size());
    // The order must be kept, because the material ids of the faces index this array.
    for (const tinyobj::material_t& m : materials) contents.materials.push_back(ToMaterial(m, folder));
    contents.shapes.reserve(shapes.size());
    for (const tinyobj::shape_t& shape : shapes) {
        OBJShape out;
        out.name = CharacterSet::Widen(shape.name);
        if (!BuildShape(attrib, shape.mesh, out.data)) {
            Logger::WriteLiteral(LogLevel::fail, u"OBJ ファイル: 面がファイルにない頂点を指しています。");
            // Shapes finished before the bad one are dropped too; a file is taken whole or not at
            // all.
            contents = {};
            return false;
        }
        if (!shape.mesh.material_ids.empty()) {
            out.hasMaterialId = true;
            out.materialId = shape.mesh.material_ids[0];
        }
        contents.shapes.push_back(std::move(out));
    }
    return true;
}

Array<ModelNode> LoadOBJModel(const FilePath& path) {
    OBJContents contents;
    if (!ParseOBJ(path, contents)) return {};
    Array<ModelNode> nodes;
    nodes.reserve(contents.shapes.size());
    for (const OBJShape& shape : contents.shapes) {
        ModelNode node{shape.name, Mesh(shape.data), Material{}};
        if (!contents.materials.empty() && shape.hasMaterialId) {
            const int32_t id = shape.materialId;
            // An id without a material, such as -1, is logged but not fatal: the node keeps the
            // default Material. A file without any materials skips this check silently.
            if (id < 0 || size_t(id) >= contents.materials.size()) {
                Logger::WriteLiteral(LogLevel::fail, u"OBJ ファイル: Material が見つかりません。");
            } else {
                node.material = contents.materials[size_t(id)];
            }
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

std::shared_ptr<ModelData> ModelData::Create(const FilePath& path) {
    auto data = std::make_shared<ModelData>();
    data->nodes = LoadOBJModel(path);
    // An unreadable file and one without shapes both end here with no nodes, so every model
    // returned has valid set.
    data->valid = !data->nodes.empty();
    return data->valid ? data : nullptr;
}

IPexilModel* IPexilModel::Create() { return new CModel(); }

// null_ is declared after models_ and would be destroyed before it; clearing here lets the models
// go while null_ still exists.
CModel::~CModel() { models_.clear(); }

bool CModel::init() {
    if (!null_) {
        Logger::WriteLiteral(LogLevel::fail, u"CModel: Null Model の作成に失敗しました。");
        return false;
    }
    models_.setNullData(null_);
    return true;
}

// There is no lookup by path: creating from the same file twice parses it twice.
ModelID CModel::create(const FilePath& path) {
    if (path.empty()) {
        Logger::WriteLiteral(LogLevel::fail, u"CModel: 空のファイルパスです。");
        return 0;
    }
    std::shared_ptr<ModelData> data = ModelData::Create(path);
    if (!data) {
        Logger::WriteLiteral(LogLevel::fail, u"CModel: Model の作成に失敗しました。");
        return 0;
    }
    return models_.add(std::move(data));
}

void CModel::release(ModelID id) {
    // Id 0 stands for the null model, which is neither erased nor counted as a release.
    if (id == 0) return;
    models_.erase(id);
    CountRelease();
}

// The reference does not keep the model alive, so it must not be used after the model's release.
const ModelData& CModel::getData(ModelID id) {
    const std::shared_ptr<ModelData> data = models_.get(id);
    return data ? *data : *null_;
}

}  // namespace pex
