// The shader component, constant buffers and input layouts on the null
// backend: the engine shader table, lazy and preloaded shader objects, bind
// skipping, untrusted shader files, buffer sizes and writes, layout failures.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "core/ByteArray.hpp"
#include "core/Config.hpp"
#include "core/Engine.hpp"
#include "core/Resource.hpp"
#include "graphics/ConstantBuffer.hpp"
#include "graphics/InputLayout.hpp"
#include "graphics/Shader.hpp"
#include "platform/gpu/Gpu.hpp"

namespace pex {
namespace {

using gpu::Call;

// A device and immediate context on the null (recording) backend.
struct DeviceAndContext {
    gpu::Ref<gpu::Device> device;
    gpu::Ref<gpu::DeviceContext> context;
    // Lets SetUp assert on the pair as one value; a creation failure leaves at least one reference
    // empty.
    explicit operator bool() const { return bool(device) && bool(context); }
};

// Selects the null backend just for the creation call and then sets OpenGL, whatever was selected
// before. The result code of CreateDevice is not kept, so callers must test the returned pair; an
// empty reference is the sign of failure.
DeviceAndContext MakeNullDevice() {
    gpu::RuntimeSeam::SetBackend(gpu::BackendKind::Null);
    DeviceAndContext d;
    gpu::FeatureLevel level{};
    gpu::CreateDevice(nullptr, gpu::DriverType::Hardware, nullptr, 0, nullptr, 0, gpu::kSdkVersion, d.device.out(),
                      &level, d.context.out());
    gpu::RuntimeSeam::SetBackend(gpu::BackendKind::OpenGL);
    return d;
}


// Count compares whole texts, so these strings must match the logged messages character for
// character.
const char16_t* const kNoCompiler = u"d3dcompiler_47.dll をロードしていないので、シェーダをコンパイルできません。";
const char16_t* const kVSObjectFailed = u"頂点シェーダの作成に失敗しました。";
const char16_t* const kPSObjectFailed = u"ピクセルシェーダの作成に失敗しました。";
const char16_t* const kLayoutFailed = u"InputLayout の作成に失敗しました。";

// Copies an embedded resource into a vector that the caller owns. An unknown id gives an empty
// vector, so a wrong id shows up later as a failed shader and not here.
std::vector<uint8_t> ResourceBytes(uint32_t id) {
    auto r = FindEmbeddedResource(id);
    if (!r) return {};
    return {r->begin(), r->end()};
}

// Counts lines whose level and full text both match. Tests use it where the number of times a
// message appears matters, as with write-once messages; log_.contains just answers whether it is
// there.
int Count(const test::LogCapture& log, LogLevel level, StringView text) {
    int n = 0;
    for (const auto& l : log.lines()) n += l.level == int32_t(level) && l.text == text;
    return n;
}

// The 2D renderer's layout, as vertex shader 0 takes it.
std::vector<InputElementDesc> SpriteLayout() {
    // Offsets are packed: two floats of position take bytes 0 to 7, two of texture coordinate 8 to
    // 15, and the four colour bytes start at 16. The layout tests rely on COLOR being the last
    // element, which they rename or drop.
    return {
        {"POSITION", 0, uint32_t(gpu::Format::R32G32_Float), 0, 0, 0, 0},
        {"TEXCOORD", 0, uint32_t(gpu::Format::R32G32_Float), 0, 8, 0, 0},
        {"COLOR", 0, uint32_t(gpu::Format::R8G8B8A8_Unorm), 0, 16, 0, 0},
    };
}

// Fixture that gives each test its own log capture, temporary directory, null device and engine.
// The components are not started in SetUp, because a test may need to change the configuration
// first; most tests therefore begin with start().
class ShaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dc_ = MakeNullDevice();
        ASSERT_TRUE(dc_);
    }

    // Starts both components on the test device.
    void start() {
        // A failed ASSERT here leaves start() but not the test that called it, so the test body
        // would go on with components that are not initialised.
        ASSERT_TRUE(shader()->init(device(), context()));
        ASSERT_TRUE(layouts()->init(device(), context()));
    }

    // The casts are unchecked: they hold as long as the engine's shader and layout components are
    // the D3D11 classes. They are needed to reach init, the id-based calls and the bytecode
    // getters.
    CD3D11Shader* shader() { return static_cast<CD3D11Shader*>(PexilEngine::GetShader()); }
    CD3D11InputLayout* layouts() { return static_cast<CD3D11InputLayout*>(PexilEngine::GetInputLayout()); }
    gpu::Device* device() { return dc_.device.get(); }
    gpu::DeviceContext* context() { return dc_.context.get(); }
    // Counts run from the creation of the device, so they include what start() does. A test that
    // starts and then binds one vertex shader sees two VSSetShader calls: the unbind at start-up
    // and its own.
    uint64_t calls(Call c) { return device()->CallCount(c); }
    const gpu::PipelineState& bound() { return context()->state(); }

    String writeFile(const char* name, const void* data, size_t size) {
        // The temporary stream is closed at the end of this statement, so the data is on disk
        // before the path is returned. Writing a name again replaces the old content.
        std::ofstream(dir_.path() / name, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
        return dir_ / CharacterSet::FromUTF8(name);
    }
    String writeFile(const char* name, const std::vector<uint8_t>& bytes) {
        return writeFile(name, bytes.data(), bytes.size());
    }

    // Declared first, so it is built before the engine and destroyed after it, and can take lines
    // logged during both.
    test::LogCapture log_;
    test::TempDir dir_;
    DeviceAndContext dc_;  // outlives the engine
    PexilEngine engine_;
};

// Engine shader i has id i + 1, because id 0 is the null shader. Start-up loads the bytecode but
// makes no device objects; each first bind makes one, which is why the creation counts go from 0
// to 7 and 26.
TEST_F(ShaderTest, EngineShadersLoadAtStartUpAndAreMadeAtFirstBind) {
    start();
    EXPECT_TRUE(log_.contains(LogLevel::info, u"engine/dll(x86)/D3D/d3dcompiler_47.dll は使用しません。"));
    EXPECT_EQ(calls(Call::CreateVertexShader), 0u);
    EXPECT_EQ(calls(Call::CreatePixelShader), 0u);
    // Both stages unbound at the end of start-up.
    EXPECT_EQ(calls(Call::VSSetShader), 1u);
    EXPECT_EQ(calls(Call::PSSetShader), 1u);

    for (uint32_t i = 0; i < CD3D11Shader::kEngineVSCount; ++i) {
        EXPECT_EQ(shader()->getEngineVS(i).id(), i + 1);
        const ByteArray code = shader()->getBinaryVS(i + 1);
        // Fatal on purpose: the comparison below reads four bytes and must not run on a shorter
        // array.
        ASSERT_GE(code.size(), 4);
        EXPECT_EQ(std::memcmp(code.data(), "DXBC", 4), 0);
        shader()->setEngineVS(i);
        EXPECT_TRUE(bound().vs) << "VS " << i;
    }
    for (uint32_t i = 0; i < CD3D11Shader::kEnginePSCount; ++i) {
        EXPECT_EQ(shader()->getEnginePS(i).id(), i + 1);
        shader()->setEnginePS(i);
        EXPECT_TRUE(bound().ps) << "PS " << i;
    }
    EXPECT_EQ(calls(Call::CreateVertexShader), 7u);
    EXPECT_EQ(calls(Call::CreatePixelShader), 26u);
    for (const auto& l : log_.lines()) EXPECT_NE(l.level, int32_t(LogLevel::fail)) << l.text.narrow();

    // Outside the tables: the null handle, and nothing bound.
    EXPECT_EQ(shader()->getEngineVS(7).id(), 0u);
    EXPECT_EQ(shader()->getEnginePS(26).id(), 0u);
    shader()->setEngineVS(7);
    shader()->setEnginePS(100);
    // One unbind at start-up plus seven binds makes 8, so the out-of-range index added no call.
    // The pixel stage is the same with 1 + 26 = 27.
    EXPECT_EQ(calls(Call::VSSetShader), 8u);
    EXPECT_EQ(calls(Call::PSSetShader), 27u);
    EXPECT_EQ(shader()->getBinaryVS(0).size(), 0);
}

TEST_F(ShaderTest, PreloadSettingMakesEveryEngineShaderAtStartUp) {
    // The working directory belongs to the whole process, so it is changed just around load(),
    // which finds Engine/config.ini relative to it, and put back before anything else runs.
    const auto before = std::filesystem::current_path();
    std::filesystem::create_directories(dir_.path() / "Engine");
    std::ofstream(dir_.path() / "Engine" / "config.ini") << "[D3D11]\nbPreloadShader = true\n";
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    PexilEngine::GetConfig()->load();
    ASSERT_EQ(chdir(before.c_str()), 0);

    // Must come after load(): the preload setting is acted on during init, and by the end of it
    // the 7 vertex and 26 pixel shaders exist. The binds below then leave both creation counts
    // unchanged.
    start();
    EXPECT_EQ(calls(Call::CreateVertexShader), 7u);
    EXPECT_EQ(calls(Call::CreatePixelShader), 26u);
    shader()->setEngineVS(0);
    shader()->setEnginePS(25);
    EXPECT_EQ(calls(Call::CreateVertexShader), 7u);
    EXPECT_EQ(calls(Call::CreatePixelShader), 26u);
    EXPECT_TRUE(bound().vs);
    EXPECT_TRUE(bound().ps);
}

TEST_F(ShaderTest, BindingSkipsTheShaderInForceEvenAfterItsRelease) {
    start();
    VertexShader user(writeFile("user.bin", ResourceBytes(64700)), false);
    const uint32_t id = user.id();
    // The engine's vertex shaders hold ids 1 to 7, so the first user shader gets 8.
    ASSERT_EQ(id, 8u);
    shader()->setVS(id);
    shader()->setVS(id);
    EXPECT_EQ(calls(Call::VSSetShader), 2u);
    ASSERT_TRUE(bound().vs);

    user = VertexShader();  // the last copy gives the id back
    EXPECT_EQ(shader()->getBinaryVS(id).size(), 0);
    // The component compares ids, and this one is still the id in force, so the call is skipped
    // although its record is gone. The device keeps the shader it had bound.
    shader()->setVS(id);
    EXPECT_EQ(calls(Call::VSSetShader), 2u);
    EXPECT_TRUE(bound().vs);

    // Bound again later, the released id binds no shader.
    shader()->setVS(1);
    // Another shader has to be bound first, or this call would be skipped as above. Both calls
    // reach the device, taking the count from 2 to 4, and the second passes a null shader.
    shader()->setVS(id);
    EXPECT_EQ(calls(Call::VSSetShader), 4u);
    EXPECT_FALSE(bound().vs);
    shader()->releaseVS(0);  // ignored: the null record stays
    shader()->setVS(0);
    EXPECT_FALSE(bound().vs);
}

TEST_F(ShaderTest, CompiledBytesAreUsedAsTheyAreAndSourceNeedsTheMissingCompiler) {
    start();
    // "DXBC" first: never compiled, whatever the name.
    PixelShader compiled(writeFile("looks_like_source.hlsl", ResourceBytes(64802)), false);
    // Ids 1 to 26 belong to the engine's pixel shaders, so 27 shows that the file was accepted as
    // the first user shader.
    EXPECT_EQ(compiled.id(), 27u);
    EXPECT_EQ(Count(log_, LogLevel::error, kNoCompiler), 0);

    const std::string source = "float4 PS() : SV_Target { return 1; }\n";
    // Without the leading "DXBC" the content is taken as source, which needs the compiler. The
    // failure is logged at error level, not fail, and the handle gets id 0.
    PixelShader fromSource(writeFile("effect.hlsl", source.data(), source.size()), false);
    EXPECT_EQ(fromSource.id(), 0u);
    EXPECT_EQ(Count(log_, LogLevel::error, kNoCompiler), 1);

    // Fewer than four bytes, or no file at all: the null shader.
    EXPECT_EQ(VertexShader(writeFile("short.bin", "DXB", 3), true).id(), 0u);
    EXPECT_EQ(VertexShader(dir_ / u"missing.bin", true).id(), 0u);
    // Still one: neither the three-byte file nor the missing one got as far as asking for the
    // compiler.
    EXPECT_EQ(Count(log_, LogLevel::error, kNoCompiler), 1);
}

TEST_F(ShaderTest, CorruptBytecodeFailsAtCreationOrAtFirstBind) {
    start();
    // Starts with "DXBC", so it passes for compiled code and is not sent to the compiler; the
    // fault is found when the device object is made.
    const std::vector<uint8_t> garbage = {'D', 'X', 'B', 'C', 'P', 'X', 'G', 'L', 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    std::vector<uint8_t> whole = ResourceBytes(64700);
    // Half of a good shader keeps its proper beginning, so the damage shows further in. The pixel
    // shader below is intact and is refused because it is for the wrong stage.
    const std::vector<uint8_t> truncated(whole.begin(), whole.begin() + long(whole.size() / 2));
    const std::vector<uint8_t> pixelCode = ResourceBytes(64800);

    // With preload the shader is refused at once.
    for (const std::vector<uint8_t>* bytes : {&garbage, &truncated, &pixelCode}) {
        // Cleared in each round so that the expected count of 1 applies to the current bytes
        // alone.
        log_.clear();
        EXPECT_EQ(VertexShader(writeFile("bad.bin", *bytes), true).id(), 0u);
        EXPECT_EQ(Count(log_, LogLevel::fail, u"VertexShader の作成に失敗しました。"), 1);
    }
    // A file far larger than any shader is refused before it is read.
    const String huge = writeFile("huge.bin", "DXBC", 4);
    // Grows the four-byte file to 64 MiB, keeping "DXBC" in front. The refusal comes without
    // preload and adds no CreateVertexShader call to the total checked at the end, so it happens
    // at load and not at creation.
    std::filesystem::resize_file(dir_.path() / "huge.bin", 64u << 20);
    log_.clear();
    EXPECT_EQ(VertexShader(huge, false).id(), 0u);
    EXPECT_EQ(Count(log_, LogLevel::fail, u"VertexShader の作成に失敗しました。"), 1);

    EXPECT_EQ(PixelShader(writeFile("bad.bin", garbage), true).id(), 0u);
    EXPECT_EQ(Count(log_, LogLevel::fail, u"PixelShader の作成に失敗しました。"), 1);
    EXPECT_EQ(Count(log_, LogLevel::fail, kPSObjectFailed), 1);

    // Without it the bytes are kept; binding makes nothing and binds null, and
    // the object message appears once a run however often it happens.
    test::LogCapture fresh;  // a new sink sees write-once lines again
    VertexShader lazy(writeFile("bad.bin", garbage), false);
    // A nonzero id shows that damaged bytes are accepted when preload is off; the error is put off
    // until the first bind.
    ASSERT_NE(lazy.id(), 0u);
    // Binds a good shader first, so that the null found afterwards must come from the failed bind.
    shader()->setEngineVS(0);
    shader()->setVS(lazy.id());
    EXPECT_FALSE(bound().vs);
    // Puts another id in force again; otherwise the second bind of the bad shader would be skipped
    // as a repeat and creation would not be tried again.
    shader()->setEngineVS(0);
    shader()->setVS(lazy.id());
    EXPECT_FALSE(bound().vs);
    EXPECT_EQ(Count(fresh, LogLevel::fail, kVSObjectFailed), 1);
    EXPECT_EQ(calls(Call::CreateVertexShader), 6u);  // three refused preloads, VS 0, two tries
}

TEST_F(ShaderTest, CreateFromReaders) {
    start();
    // A reader that was never opened and an open one with no content are different cases: each is
    // refused with id 0, but with its own message.
    ByteArray unopened;
    EXPECT_EQ(shader()->createVS(unopened, false), 0u);
    EXPECT_TRUE(log_.contains(LogLevel::fail, u"空の reader から VertexShader を作成することはできません。"));
    EXPECT_EQ(shader()->createPS(unopened, false), 0u);
    EXPECT_TRUE(log_.contains(LogLevel::fail, u"空の reader から PixelShader を作成することはできません。"));

    ByteArray empty(Array<uint8_t>{});
    EXPECT_EQ(shader()->createPS(empty, false), 0u);
    EXPECT_TRUE(log_.contains(LogLevel::fail, u"PixelShader の作成に失敗しました。"));

    ByteArray code(ResourceBytes(64801));
    code.skip(10);  // the whole content counts, wherever the reader stands
    const uint32_t id = shader()->createPS(code, true);
    // Again the first free id after the engine's 26, so the refused attempts above used none up.
    // The single creation call comes from the preload argument, as nothing has been bound.
    EXPECT_EQ(id, 27u);
    EXPECT_EQ(shader()->getBinaryPS(id).bytes(), ResourceBytes(64801));
    EXPECT_EQ(calls(Call::CreatePixelShader), 1u);
}

// ---------------------------------------------------------------------------
// Constant buffers.

TEST_F(ShaderTest, ConstantBufferSizeLimit) {
    ConstantBufferBase cb;
    // The limit is inclusive: 65536 bytes is accepted and one more is refused. Zero can be set
    // too, but then update has nothing to create and returns false before any CreateBuffer call.
    EXPECT_TRUE(cb.setSize(65536));
    EXPECT_FALSE(cb.setSize(65537));
    EXPECT_TRUE(cb.setSize(0));
    const uint8_t data[16] = {};
    EXPECT_FALSE(cb.update(device(), context(), data, 0));  // size 0: nothing to make
    EXPECT_EQ(calls(Call::CreateBuffer), 0u);
    EXPECT_TRUE(cb.setSize(16));
    // Without a started graphics component there is no device to make it on.
    EXPECT_FALSE(cb.update(data, 16));
}

TEST_F(ShaderTest, ConstantBufferIsMadeAtItsOwnSizeAndWrittenOnlyWhole) {
    start();
    ConstantBufferBase cb;
    ASSERT_TRUE(cb.setSize(32));
    uint8_t small[16], block[32], other[32];
    // The block holds 1 to 32 and the other 200 down to 169. They share no value, so a comparison
    // shows plainly which write reached the buffer.
    for (int i = 0; i < 32; ++i) block[i] = uint8_t(i + 1), other[i] = uint8_t(200 - i);
    std::memset(small, 0xEE, sizeof small);

    // A first update of another size makes the buffer at the set size and writes nothing.
    EXPECT_FALSE(cb.update(device(), context(), small, 16));
    // A borrowed pointer: the buffer belongs to cb and its copies. It is not used after the size
    // changes below, where a new buffer takes its place.
    gpu::Buffer* buffer = cb.getBuffer(device());
    ASSERT_TRUE(buffer);
    gpu::BufferDesc desc;
    buffer->GetDesc(&desc);
    EXPECT_EQ(desc.ByteWidth, 32u);
    EXPECT_EQ(desc.Usage, gpu::Usage::Dynamic);
    EXPECT_EQ(desc.BindFlags, gpu::BindFlag::ConstantBuffer);
    EXPECT_EQ(desc.CPUAccessFlags, gpu::CpuAccess::Write);
    EXPECT_EQ(calls(Call::Map), 0u);

    ConstantBufferBase copy = cb;  // copies share the buffer
    EXPECT_TRUE(copy.update(device(), context(), block, 32));
    EXPECT_EQ(std::memcmp(buffer->shadow_.data(), block, 32), 0);
    // The size does not match the set 32 and must be refused before any copying, since the array
    // behind the pointer has just 32 bytes.
    EXPECT_FALSE(cb.update(device(), context(), other, 64));
    // Makes Map fail in the update that follows. The size is right this time, so the false result
    // comes from the failed mapping, and the earlier block must still be in the buffer.
    device()->InjectResult(Call::Map, 1, gpu::kFail);
    EXPECT_FALSE(cb.update(device(), context(), other, 32));
    EXPECT_EQ(std::memcmp(buffer->shadow_.data(), block, 32), 0);
    EXPECT_EQ(calls(Call::CreateBuffer), 1u);

    // A new size gives a new buffer of that size.
    ASSERT_TRUE(cb.setSize(64));
    uint8_t wide[64] = {};
    EXPECT_TRUE(cb.update(device(), context(), wide, 64));
    cb.getBuffer(device())->GetDesc(&desc);
    EXPECT_EQ(desc.ByteWidth, 64u);
    EXPECT_EQ(calls(Call::CreateBuffer), 2u);
}

TEST_F(ShaderTest, ConstantBufferBindsToTheStageAskedFor) {
    start();
    ConstantBufferBase cb;
    ASSERT_TRUE(cb.setSize(16));
    // Nothing has been written to the buffer yet: binding is enough to make it at its set size.
    // Later binds to other slots and stages reuse it, so CreateBuffer stays at 1.
    shader()->setConstantBuffer(ShaderStage::Pixel, 2, cb);
    EXPECT_EQ(calls(Call::PSSetConstantBuffers), 1u);
    ASSERT_TRUE(bound().psBind.constantBuffers[2]);
    EXPECT_EQ(bound().psBind.constantBuffers[2].get(), cb.getBuffer(device()));

    shader()->setConstantBuffer(ShaderStage::Vertex, 0, cb);
    shader()->setConstantBuffer(ShaderStage(7), 1, cb);  // any other stage is the vertex stage
    EXPECT_EQ(calls(Call::VSSetConstantBuffers), 2u);
    EXPECT_EQ(bound().vsBind.constantBuffers[1].get(), cb.getBuffer(device()));
    EXPECT_EQ(calls(Call::CreateBuffer), 1u);

    // Sizes the device refuses (0, or not whole 16-byte registers) bind null.
    ConstantBufferBase unsized, odd;
    // setSize accepts 20 because it is under the limit; the device refuses it later, as 20 is not
    // a multiple of 16. The slots used below held a valid buffer, so a null there proves that it
    // was replaced.
    ASSERT_TRUE(odd.setSize(20));
    shader()->setConstantBuffer(ShaderStage::Pixel, 2, unsized);
    EXPECT_FALSE(bound().psBind.constantBuffers[2]);
    shader()->setConstantBuffer(ShaderStage::Vertex, 0, odd);
    EXPECT_FALSE(bound().vsBind.constantBuffers[0]);
    const uint8_t data[20] = {};
    // Fails although the data is exactly the set size, because no buffer could be made to hold it.
    EXPECT_FALSE(odd.update(device(), context(), data, 20));
}

// ---------------------------------------------------------------------------
// Input layouts.

TEST_F(ShaderTest, InputLayoutIsBoundOnlyWhenItChanges) {
    start();
    InputLayout layout(SpriteLayout(), shader()->getEngineVS(0));
    ASSERT_EQ(layout.id(), 1u);
    EXPECT_EQ(calls(Call::CreateInputLayout), 1u);
    layouts()->set(layout);
    layouts()->set(layout);
    // A copy carries the same id, and the comparison is by id, so setting it counts as no change:
    // three calls to set give one device call.
    InputLayout copy = layout;
    layouts()->set(copy);
    EXPECT_EQ(calls(Call::IASetInputLayout), 1u);
    ASSERT_TRUE(bound().layout);

    layouts()->set(InputLayout());  // detaches
    EXPECT_EQ(calls(Call::IASetInputLayout), 2u);
    EXPECT_FALSE(bound().layout);

    // Released while not in force, the id binds no layout.
    layout = InputLayout();
    // Both handles must go before the id is released; with one left, the layout would still exist
    // and the bind below would find it.
    copy = InputLayout();
    // Wraps the bare number of a released layout. It differs from the id in force, 0, so the
    // device is called, but with a null layout.
    layouts()->set(InputLayout(1));
    EXPECT_EQ(calls(Call::IASetInputLayout), 3u);
    EXPECT_FALSE(bound().layout);
}

TEST_F(ShaderTest, InputLayoutCreationFailures) {
    start();
    std::vector<InputElementDesc> wrongSemantic = SpriteLayout();
    wrongSemantic[2].semanticName = "NORMAL";
    std::vector<InputElementDesc> missingElement = SpriteLayout();
    missingElement.pop_back();
    VertexShader released(writeFile("vs.bin", ResourceBytes(64700)), false);
    // Keeps the number after its shader is gone, so that a case below can build a handle to a
    // record that no longer exists.
    const uint32_t releasedId = released.id();
    released = VertexShader();

    const struct {
        const char* what;
        std::vector<InputElementDesc> elements;
        VertexShader shader;
        const char16_t* message;
        // Expected number of identical lines. Missing elements or a null shader are reported once,
        // under their own message; the other cases log the general failure message twice.
        int times;
    } cases[] = {
        {"no elements", {}, shader()->getEngineVS(0), u"空の InputElementDesc から InputLayout を作成することはできません。", 1},
        {"null shader", SpriteLayout(), VertexShader(), u"空の VertexShader から InputLayout を作成することはできません。", 1},
        {"semantic the shader does not take", wrongSemantic, shader()->getEngineVS(0), kLayoutFailed, 2},
        {"input the layout lacks", missingElement, shader()->getEngineVS(0), kLayoutFailed, 2},
        {"layout of another shader", SpriteLayout(), shader()->getEngineVS(6), kLayoutFailed, 2},
        {"released shader", SpriteLayout(), VertexShader(releasedId), kLayoutFailed, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        EXPECT_EQ(layouts()->create(c.elements, c.shader), 0u);
        EXPECT_EQ(Count(log_, LogLevel::fail, c.message), c.times);
        // The total must equal the expected count, so a stray line of another level or text also
        // fails the case.
        EXPECT_EQ(log_.lines().size(), size_t(c.times));
    }
    // The constructor reports failure the same way as create: no exception, just a handle with id
    // 0.
    EXPECT_EQ(InputLayout(wrongSemantic, shader()->getEngineVS(0)).id(), 0u);
}

}  // namespace
}  // namespace pex
