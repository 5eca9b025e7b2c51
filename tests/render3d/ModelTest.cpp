/*
 * Writes small OBJ and MTL texts into a temporary folder, loads them and compares the result with
 * values worked out by hand. The parser tests call ParseOBJ directly and read the shapes and
 * materials it leaves in one contents object, which later parses in the same test fill again. The
 * component tests send such files through create and look at the nodes, their meshes and what
 * release gives back. Failures are judged by two signs together, the return value and a line in
 * the captured log, so loops over failing cases clear the log before each case.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "TestUtil.hpp"
#include "core/CharacterSet.hpp"
#include "render3d/MeshEngineTest.hpp"
#include "render3d/Model.hpp"

namespace pex {
namespace {


// Folders are made first because opening an ofstream does not create them. Binary mode keeps line
// ends and zero bytes as given, and the temporary stream closes at the end of its statement, so
// the text is on disk before a parser opens the file. A failed write is not reported here and
// shows up as a failed parse.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The level must match exactly but the text only in part, so tests can look for a file name
// without spelling out the message around it.
bool LogHas(const test::LogCapture& log, LogLevel level, const std::u16string& part) {
    for (const auto& line : log.lines()) {
        if (line.level == int32_t(level) && line.text.view().find(part) != std::u16string_view::npos) return true;
    }
    return false;
}

// OBJ numbers positions from 1, so a "v" line appended to this text becomes position 4. Face 1 2 3
// has the edges (0,1,0) and (1,0,0), whose cross product is (0,0,-1); the test of computed normals
// relies on this winding.
const char* kTriangle = "v 0 0 0\nv 0 1 0\nv 1 0 0\n";

class ModelParseTest : public ::testing::Test {
protected:
    // Writes models/<name> and parses it.
    bool parse(const std::string& name, const std::string& text) {
        WriteFile(dir_.path() / "models" / name, text);
        return ParseOBJ(path(name), contents_);
    }
    // The parts are joined without adding a separator, so dir_.str() has to end in one.
    String path(const std::string& name) const { return dir_.str() + u"models/" + CharacterSet::FromUTF8(name); }

    test::TempDir dir_;
    test::LogCapture log_;
    // Refilled by each parse; finish with references into its shapes before parsing again.
    OBJContents contents_;
};

TEST_F(ModelParseTest, ShapesInFileOrderWithTheirNames) {
    // The second shape names corners 1 3 4 and 1 4 2. That is six indices but only the four
    // positions 1, 3, 4 and 2, hence four vertices below.
    ASSERT_TRUE(parse("two.obj", std::string(kTriangle) + "v 0 0 1\no first\nf 1 2 3\no second\nf 1 3 4\nf 1 4 2\n"));
    ASSERT_EQ(contents_.shapes.size(), 2u);
    EXPECT_EQ(contents_.shapes[0].name, u"first");
    EXPECT_EQ(contents_.shapes[1].name, u"second");
    EXPECT_EQ(contents_.shapes[0].data.indices.size(), 3u);
    EXPECT_EQ(contents_.shapes[1].data.indices.size(), 6u);
    EXPECT_EQ(contents_.shapes[1].data.vertices.size(), 4u);  // shared corners are one vertex
    // With no usemtl line, either a cleared flag or a negative id counts as having no material.
    EXPECT_FALSE(contents_.shapes[0].hasMaterialId && contents_.shapes[0].materialId >= 0);
}

TEST_F(ModelParseTest, VertexAttributes) {
    // Texture coordinates flip v; given normals are kept.
    ASSERT_TRUE(parse("uv.obj", std::string(kTriangle) + "vt 0.25 0.75\nvt 1 1\nvn 0 0 1\nf 1/1/1 2/2/1 3/1/1\n"));
    // The flip is 1 - v: 0.75 becomes 0.25 and 1 becomes 0, while u stays as written.
    const MeshData& uv = contents_.shapes.at(0).data;
    ASSERT_EQ(uv.vertices.size(), 3u);
    EXPECT_EQ(uv.vertices[0].texcoord, (Float2{0.25f, 0.25f}));
    EXPECT_EQ(uv.vertices[1].texcoord, (Float2{1.0f, 0.0f}));
    EXPECT_EQ(uv.vertices[2].normal, (Float3{0, 0, 1}));

    // Without normals they come from the faces; without texture coordinates they are 0.
    ASSERT_TRUE(parse("plain.obj", std::string(kTriangle) + "vt 0.5 0.5\nf 1/1 2 3\n"));
    // Only the first corner names a texture coordinate. It would read (0.5, 0.5) if it were used,
    // so expecting 0 at all three corners pins that a partly textured face counts as untextured.
    const MeshData& plain = contents_.shapes.at(0).data;
    for (const Vertex3D& v : plain.vertices) {
        EXPECT_EQ(v.normal, (Float3{0, 0, -1}));
        EXPECT_EQ(v.texcoord, (Float2{0, 0}));
    }

    // One vertex per distinct corner: position 1 meets two texture coordinates.
    ASSERT_TRUE(parse("seam.obj", std::string(kTriangle) + "vt 0 0\nvt 1 1\nf 1/1 2/1 3/1\nf 1/2 3/1 2/1\nf 1/2 2/1 3/1\n"));
    const MeshData& seam = contents_.shapes.at(0).data;
    EXPECT_EQ(seam.vertices.size(), 4u);
    // Vertices are numbered by first use. Face one gives 0, 1, 2; corner 1/2 is new and becomes 3;
    // the remaining corners are found again, so face two reads 3 2 1 and face three 3 1 2, each in
    // its own winding.
    EXPECT_EQ(seam.indices, (Array<uint32_t>{0, 1, 2, 3, 2, 1, 3, 1, 2}));
    EXPECT_EQ(seam.vertices[3].position, seam.vertices[0].position);
    EXPECT_EQ(seam.vertices[3].texcoord, (Float2{1, 0}));

    // A quad becomes two triangles over its four corners.
    ASSERT_TRUE(parse("quad.obj", std::string(kTriangle) + "v 1 1 0\nf 1 2 4 3\n"));
    // Indices are vertex numbers, not file numbers: corners 1 2 4 3 become 0 1 2 3, and the quad
    // is split as a fan around its first corner. Position 4 of the file is therefore vertex 2.
    EXPECT_EQ(contents_.shapes.at(0).data.indices, (Array<uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST_F(ModelParseTest, MaterialsAndTexturePaths) {
    // The material file has to exist before parse runs, since the OBJ text names it and loading
    // the model reads it.
    WriteFile(dir_.path() / "models" / "box.mtl",
              "newmtl wood\nKd 0.5 0.25 1\nKa 0.1 0.2 0.3\nNs 10\nd 0.5\nillum 2\nmap_Kd wood.png\n"
              "norm maps/n.png\nbump b.png\nmap_Ka ../outside.png\nmap_Ks /etc/abs.png\n");
    ASSERT_TRUE(parse("box.obj", "mtllib box.mtl\n" + std::string(kTriangle) + "usemtl wood\nf 1 2 3\n"));
    ASSERT_EQ(contents_.materials.size(), 1u);
    const Material& m = contents_.materials[0];
    EXPECT_EQ(m.name, u"wood");
    // Kd has three numbers and alpha stays 1; the "d 0.5" line goes to dissolve and does not touch
    // the colour.
    EXPECT_EQ(m.diffuse, (ColorF{0.5, 0.25, 1, 1}));
    // 0.3 has no exact binary form, so this needs a tolerance, unlike 0.5 and 0.25 above.
    EXPECT_NEAR(m.ambient.b, 0.3, 1e-6);
    EXPECT_EQ(m.shininess, 10.0f);
    EXPECT_EQ(m.dissolve, 0.5f);
    EXPECT_EQ(m.illum, 2);
    const String folder = dir_.str() + u"models/";
    EXPECT_EQ(m.diffuseTexture, folder + u"wood.png");
    // The file gives both a norm and a later bump line, and the name from norm is the one kept.
    EXPECT_EQ(m.normalTexture, folder + u"maps/n.png");
    // Names leading out of the folder are dropped with a line each.
    EXPECT_EQ(m.ambientTexture, u"");
    EXPECT_EQ(m.specularTexture, u"");
    // The log shows the name as written in the MTL file, so the search text needs no folder in
    // front.
    EXPECT_TRUE(LogHas(log_, LogLevel::fail, u"../outside.png"));
    EXPECT_TRUE(LogHas(log_, LogLevel::fail, u"/etc/abs.png"));
    EXPECT_TRUE(contents_.shapes.at(0).hasMaterialId);
    // The id is an index into contents_.materials.
    EXPECT_EQ(contents_.shapes.at(0).materialId, 0);

    // Without any material the defaults are a white diffuse and opaque.
    const Material none;
    EXPECT_EQ(none.diffuse, (ColorF{1, 1, 1, 1}));
    EXPECT_EQ(none.ambient, (ColorF{0, 0, 0, 1}));
    EXPECT_EQ(none.dissolve, 1.0f);
}

TEST_F(ModelParseTest, MissingOrOutsideMaterialFileFailsTheModel) {
    const struct {
        const char* mtllib;
        const char16_t* logged;
    } cases[] = {
        {"missing.mtl", u"missing.mtl"},
        {"../escape.mtl", u"../escape.mtl"},
        {"/etc/passwd", u"/etc/passwd"},
    };
    // This file really exists one level above models, so the second case can fail only because the
    // name leaves the folder, not because nothing is there.
    WriteFile(dir_.path() / "escape.mtl", "newmtl x\nKd 1 0 0\n");
    for (const auto& c : cases) {
        log_.clear();
        EXPECT_FALSE(parse("m.obj", std::string("mtllib ") + c.mtllib + "\n" + kTriangle + "f 1 2 3\n")) << c.mtllib;
        EXPECT_TRUE(LogHas(log_, LogLevel::fail, c.logged)) << c.mtllib;
        // The triangle itself is valid; a failed parse must still leave no shapes from this file
        // or from the case before.
        EXPECT_TRUE(contents_.shapes.empty());
    }
}

TEST_F(ModelParseTest, HostileFilesFailOrLoadWithoutHarm) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string garbage(4096, '\0');
    for (char& c : garbage) c = char(random());
    // With loads true the parse must succeed. With false it may also succeed, as long as no shape
    // has indices. Negative OBJ indices count back from the latest position, so with three
    // positions -1 is the third and -9 lies before the first. The value 1e39 is beyond the range
    // of a float, yet only the coordinates suffer and the face stays valid.
    const struct {
        const char* name;
        std::string text;
        bool loads;
    } cases[] = {
        {"truncated", std::string(kTriangle) + "vt 0.5\nf 1/1 2/", false},
        {"huge index", std::string(kTriangle) + "f 1 2 99999999999\n", false},
        {"index past the end", std::string(kTriangle) + "f 1 2 4\n", false},
        {"pentagon past the end", std::string(kTriangle) + "f 1 2 3 40 50\n", false},
        {"normal past the end", std::string(kTriangle) + "vn 0 0 1\nf 1//1 2//2 3//1\n", false},
        {"negative index", std::string(kTriangle) + "f -1 -2 -9\n", false},
        {"nan coordinates", "v nan nan nan\nv 1 inf 0\nv 0 0 1e39\nf 1 2 3\n", true},
        {"garbage", garbage, false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        const bool loaded = parse("hostile.obj", c.text);
        if (c.loads) {
            EXPECT_TRUE(loaded) << c.name;
        } else {
            // Either the file is refused or it holds nothing usable.
            bool usable = false;
            for (const OBJShape& s : contents_.shapes) usable = usable || !s.data.indices.empty();
            EXPECT_FALSE(loaded && usable) << c.name;
        }
        for (const OBJShape& s : contents_.shapes) {
            // Checked after refused files too: whatever is left in the shapes must index only
            // vertices that exist, since drawing would read past them otherwise.
            for (uint32_t i : s.data.indices) ASSERT_LT(i, s.data.vertices.size()) << c.name;
        }
    }
    // Garbage and truncated MTL files give whatever materials they hold.
    for (const std::string& mtl : {garbage, std::string("newmtl a\nKd 0.5"), std::string("map_Kd\nnewmtl\nd nan\n")}) {
        WriteFile(dir_.path() / "models" / "g.mtl", mtl);
        // Where the MTL text defines no material "a", usemtl finds nothing, and the shape is still
        // loaded.
        EXPECT_TRUE(parse("g.obj", "mtllib g.mtl\n" + std::string(kTriangle) + "usemtl a\nf 1 2 3\n"));
        EXPECT_EQ(contents_.shapes.size(), 1u);
    }
    EXPECT_FALSE(ParseOBJ(dir_.str() + u"nowhere.obj", contents_));
    EXPECT_FALSE(ParseOBJ(u"/64000", contents_));
}

// Opening a FIFO for reading normally waits for a writer, and none ever comes here. A loader that
// opened it that way would hang the test instead of failing it.
TEST_F(ModelParseTest, AFifoInPlaceOfAModelOrMaterialFileFailsWithoutBlocking) {
    std::filesystem::create_directories(dir_.path() / "models");
    ASSERT_EQ(mkfifo((dir_.path() / "models" / "pipe.mtl").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir_.path() / "models" / "pipe.obj").c_str(), 0600), 0);
    // Refused as a missing material file is.
    EXPECT_FALSE(parse("m.obj", "mtllib pipe.mtl\n" + std::string(kTriangle) + "f 1 2 3\n"));
    EXPECT_TRUE(LogHas(log_, LogLevel::fail, u"pipe.mtl"));
    EXPECT_FALSE(ParseOBJ(path("pipe.obj"), contents_));
}

// The component, with meshes on a headless device.
class ModelTest : public test::MeshEngineTest {
protected:
    // A fatal failure during SetUp makes GoogleTest skip the test body, so the tests use model_
    // without checking it.
    void SetUp() override {
        MeshEngineTest::SetUp();
        model_ = PexilEngine::GetModel();
        ASSERT_TRUE(model_->init());
    }
    String write(const std::string& name, const std::string& text) {
        WriteFile(dir_.path() / name, text);
        return dir_.str() + CharacterSet::FromUTF8(name);
    }

    test::TempDir dir_;
    IPexilModel* model_ = nullptr;
};

TEST_F(ModelTest, LoadsNodesWithMeshesAndMaterials) {
    write("a.mtl", "newmtl red\nKd 1 0 0\n");
    // Three objects for three outcomes: a known material, a name a.mtl does not define, and an
    // object without faces.
    const String path = write("a.obj", "mtllib a.mtl\n" + std::string(kTriangle) +
                                           "o red\nusemtl red\nf 1 2 3\n"
                                           "o unknown\nusemtl blue\nf 1 3 2\n"
                                           "o lines\nl 1 2\n");
    const ModelID id = model_->create(path);
    ASSERT_NE(id, 0u);
    const ModelData& data = model_->getData(id);
    ASSERT_EQ(data.nodes.size(), 3u);
    EXPECT_TRUE(data.valid);
    EXPECT_EQ(data.nodes[0].name, u"red");
    EXPECT_EQ(data.nodes[0].material.diffuse, (ColorF{1, 0, 0, 1}));
    EXPECT_EQ(data.nodes[0].mesh.numIndices(), 3u);
    // An unknown material is logged and the node kept with the defaults.
    EXPECT_TRUE(log_.contains(LogLevel::fail, u"OBJ ファイル: Material が見つかりません。"));
    EXPECT_EQ(data.nodes[1].material.name, u"");
    EXPECT_NE(data.nodes[1].mesh.id(), 0u);
    // Lines only: the null mesh.
    EXPECT_EQ(data.nodes[2].mesh.id(), 0u);
    EXPECT_TRUE(log_.contains(LogLevel::fail, u"CMeshD3D11: 空の MeshData から Mesh を作成することはできません。"));

    // Counted while the model is alive. Only two of the three nodes own a mesh, so release must
    // lower the table by two. The data reference is not used after release; the id is looked up
    // again instead.
    const size_t meshes = mesh_->table().size();
    model_->release(id);
    EXPECT_EQ(mesh_->table().size(), meshes - 2);  // the nodes' meshes went with the model
    EXPECT_EQ(test::CountingProfiler::released, 3);                       // the model and its two meshes
    EXPECT_TRUE(model_->getData(id).nodes.empty());
    // Releasing the null id must not count as a release.
    model_->release(0);
    EXPECT_EQ(test::CountingProfiler::released, 3);
}

TEST_F(ModelTest, FailuresGiveTheNullModel) {
    // Three ways to fail: an empty path, which has its own message; positions without any face;
    // and a material file that does not exist.
    const struct {
        String path;
        const char16_t* message;
    } cases[] = {
        {u"", u"CModel: 空のファイルパスです。"},
        {write("v.obj", kTriangle), u"CModel: Model の作成に失敗しました。"},
        {write("m.obj", "mtllib gone.mtl\n" + std::string(kTriangle) + "f 1 2 3\n"),
         u"CModel: Model の作成に失敗しました。"},
    };
    for (const auto& c : cases) {
        log_.clear();
        EXPECT_EQ(model_->create(c.path), 0u);
        EXPECT_TRUE(log_.contains(LogLevel::fail, c.message));
    }
    // The null id can still be queried after failures and answers with an empty, invalid model.
    EXPECT_EQ(model_->getData(0).nodes.size(), 0u);
    EXPECT_FALSE(model_->getData(0).valid);
}

}  // namespace
}  // namespace pex
