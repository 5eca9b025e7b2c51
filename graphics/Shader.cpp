/*
 * Loads vertex and pixel shaders, hands out ids for them and binds them to a GPU context. A path
 * goes through LoadShader to createVS or createPS, which store the bytes under a new id; the
 * handle classes wrap that id, and their Release gives it back. The GPU object is made at creation
 * or waits until setVS or setPS needs it. Call init first: until it sets device_ and context_, no
 * object can be made and binds do nothing. The vertex and pixel halves mirror each other, each
 * with its own manager, engine table and current id.
 */
#include "graphics/Shader.hpp"

#include <cstring>
#include <utility>

#include "core/BinaryReader.hpp"
#include "core/Config.hpp"
#include "core/Format.hpp"
#include "core/Logger.hpp"
#include "core/Profiler.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Graphics.hpp"
#include "core/OnceIds.hpp"

namespace pex {

namespace {

// Once-ids of the two object-creation failures (each is logged once a run).

// More than any shader container can hold; a bigger input is refused before
// it is read into memory.
constexpr int64_t kMaxBytecodeSize = int64_t(16) << 20;

// Null while slot 33 is not alive; the loading constructors then keep the null handle.
IPexilShader* ShaderComponent() { return PexilEngine::IsAlive(33) ? PexilEngine::GetShader() : nullptr; }

// The profiler is checked first because shaders can be given back late, for instance from the
// component's destructor.
void ReportAssetReleased() {
    if (!PexilEngine::IsAlive(23)) return;
    PexilEngine::GetProfiler()->onAssetReleased();
}

// The loading constructors: compiled bytes are used as they are, anything
// else is compiled as HLSL source. 0 on failure.
uint32_t LoadShader(IPexilShader& owner, const FilePath& path, bool pixel, bool preload) {
    // Input shorter than four bytes is neither compiled bytes nor tried as source; it fails at
    // once.
    BinaryReader reader(path);
    uint8_t head[4] = {};
    if (reader.lookahead(head, 4) < 4) return 0;
    uint32_t magic = 0;
    // Going from the last byte to the first puts head[0] in the low bits, whatever the host's byte
    // order: 44 58 42 43 becomes 0x43425844.
    for (int i = 3; i >= 0; --i) magic = magic << 8 | head[i];
    if (magic == CD3D11Shader::kBytecodeMagic) {
        // Compiled bytes: the whole file is the shader.
        return pixel ? owner.createPS(reader, preload) : owner.createVS(reader, preload);
    }
    reader.close();
    ByteArray bytes;
    if (!owner.compileShader(path, bytes, pixel, pixel ? u"PS" : u"VS", CD3D11Shader::kCompileFlags)) return 0;
    return pixel ? owner.createPS(bytes, preload) : owner.createVS(bytes, preload);
}

// The reader's whole content; false when it is empty, too large or short.
bool ReadWhole(IReader& reader, ByteArray& out) {
    // The size is checked before anything is allocated, so a huge or negative size never reaches
    // the array. The limit is 16 << 20 = 16777216 bytes, and a file of exactly that size still
    // passes.
    const int64_t size = reader.size();
    if (size <= 0 || size > kMaxBytecodeSize) return false;
    Array<uint8_t> bytes(static_cast<size_t>(size));
    if (reader.read(bytes.data(), 0, size) != size) return false;
    return out.create(std::move(bytes));
}

// Shared by both shader kinds; `make` builds the GPU object. The record enters the manager only
// after every step has succeeded, so a failure uses up no id and the half-filled record is simply
// dropped. With createNow false the device is not touched here, and bytes it would reject show up
// only at the first bind.
template <class Data, class Make>
uint32_t CreateShader(HandleManager<Data>& manager, IReader& reader, bool createNow, const char16_t* emptyReader,
                      const char16_t* failed, Make&& make) {
    if (!reader.isOpened()) {
        Logger::WriteLiteral(LogLevel::fail, emptyReader);
        return 0;
    }
    auto data = std::make_shared<Data>();
    bool made = ReadWhole(reader, data->bytecode);
    if (made && createNow) made = make(*data);
    if (!made) {
        Logger::WriteLiteral(LogLevel::fail, failed);
        return 0;
    }
    return manager.add(std::move(data));
}

}  // namespace

// ---------------------------------------------------------------------------
// Handles.

void VertexShader::Handle::Release(uint32_t id) { PexilEngine::GetShader()->releaseVS(id); }
void PixelShader::Handle::Release(uint32_t id) { PexilEngine::GetShader()->releasePS(id); }

// Even the null handle allocates a handle object, because id() dereferences handle_ without a
// check.
VertexShader::VertexShader() : handle_(MakeHandle<Handle>()) {}
VertexShader::VertexShader(uint32_t id) : handle_(MakeHandle<Handle>(id)) {}
// Delegating to the default constructor first means the null handle is already in place, and it is
// replaced only when loading returns a nonzero id.
VertexShader::VertexShader(const FilePath& path, bool preload) : VertexShader() {
    if (IPexilShader* owner = ShaderComponent()) {
        if (uint32_t id = LoadShader(*owner, path, false, preload)) handle_ = MakeHandle<Handle>(id);
    }
}

PixelShader::PixelShader() : handle_(MakeHandle<Handle>()) {}
PixelShader::PixelShader(uint32_t id) : handle_(MakeHandle<Handle>(id)) {}
PixelShader::PixelShader(const FilePath& path, bool preload) : PixelShader() {
    if (IPexilShader* owner = ShaderComponent()) {
        if (uint32_t id = LoadShader(*owner, path, true, preload)) handle_ = MakeHandle<Handle>(id);
    }
}

// ---------------------------------------------------------------------------
// The component.

IPexilShader* IPexilShader::Create() { return new CD3D11Shader(); }

CD3D11Shader::CD3D11Shader() = default;

CD3D11Shader::~CD3D11Shader() {
    // The engine tables go first, while this object can still take their ids
    // back; then whatever the application still holds.
    engineVS_.fill(VertexShader());
    enginePS_.fill(PixelShader());
    vertexShaders_.clear();
    pixelShaders_.clear();
}

// Without the graphics component in slot 31, or without its device, start-up still goes on with
// null pointers. The engine shaders then load as bytes only, or not at all when preloading is on,
// since making their objects fails.
bool CD3D11Shader::init() {
    IPexilGraphics* graphics = PexilEngine::IsAlive(31) ? PexilEngine::GetGraphics() : nullptr;
    D3D11Device* device = graphics ? graphics->getDevice() : nullptr;
    return init(device ? device->device() : nullptr, device ? device->context() : nullptr);
}

bool CD3D11Shader::init(gpu::Device* device, gpu::DeviceContext* context) {
    device_ = device;
    context_ = context;

    // The HLSL compiler library would be loaded from the working directory,
    // which this engine never loads code from: compiling is not available.
    Logger::WriteLiteral(LogLevel::info, u"engine/dll(x86)/D3D/d3dcompiler_47.dll は使用しません。");

    // Stays false when there is no configuration or the key has no value.
    bool preload = false;
    if (IPexilConfig* config = PexilEngine::IsAlive(1) ? PexilEngine::GetConfig() : nullptr)
        preload = config->getINI().getBool(u"D3D11.bPreloadShader").value_or(false);

    // Runs after device_ is stored because preloading makes the objects inside this loop. Index 3
    // loads "/64703". A shader that fails leaves a null entry and the loop goes on, so the other
    // indexes keep their meaning.
    for (uint32_t i = 0; i < kEngineVSCount; ++i) {
        const uint32_t id = LoadShader(*this, Format(u"/", kEngineVSResource + i), false, preload);
        engineVS_[i] = id ? VertexShader(id) : VertexShader();
    }
    for (uint32_t i = 0; i < kEnginePSCount; ++i) {
        const uint32_t id = LoadShader(*this, Format(u"/", kEnginePSResource + i), true, preload);
        enginePS_[i] = id ? PixelShader(id) : PixelShader();
    }

    // Gives id 0 an empty record: no bytes to build an object from and no object to bind.
    vertexShaders_.setNullData(std::make_shared<D3D11VertexShader>());
    pixelShaders_.setNullData(std::make_shared<D3D11PixelShader>());

    // currentVS_ and currentPS_ start at 0, which setVS and setPS read as "null shader already
    // bound". Unbinding here makes that true; otherwise a first setVS(0) would be skipped while
    // some earlier shader stayed in force.
    if (context_) {
        context_->VSSetShader(nullptr);
        context_->PSSetShader(nullptr);
    }
    return true;
}

// Ignores its arguments and leaves the output untouched; LoadShader turns the false into id 0.
bool CD3D11Shader::compileShader(const FilePath&, ByteArray&, bool, const String&, uint32_t) {
    // See init: the compiler library is never loaded.
    Logger::WriteLiteral(LogLevel::error,
                         u"d3dcompiler_47.dll をロードしていないので、シェーダをコンパイルできません。");
    return false;
}

// A missing device counts as a failure like a rejected shader. The object is reset so that callers
// see null, and the message is logged once because a later bind may try the same shader again.
bool CD3D11Shader::makeObject(D3D11VertexShader& shader) {
    const ByteArray& code = shader.bytecode;
    if (!device_ || gpu::Failed(device_->CreateVertexShader(code.data(), size_t(code.size()), nullptr,
                                                            shader.object.out()))) {
        shader.object.reset();
        Logger::WriteOnce(LogLevel::fail, kOnceVertexShaderObject, u"頂点シェーダの作成に失敗しました。");
        return false;
    }
    return true;
}

// The pixel counterpart, with its own once-id, so a vertex shader failure does not silence this
// message.
bool CD3D11Shader::makeObject(D3D11PixelShader& shader) {
    const ByteArray& code = shader.bytecode;
    if (!device_ || gpu::Failed(device_->CreatePixelShader(code.data(), size_t(code.size()), nullptr,
                                                           shader.object.out()))) {
        shader.object.reset();
        Logger::WriteOnce(LogLevel::fail, kOncePixelShaderObject, u"ピクセルシェーダの作成に失敗しました。");
        return false;
    }
    return true;
}

uint32_t CD3D11Shader::createVS(IReader& bytecode, bool createNow) {
    return CreateShader<D3D11VertexShader>(
        vertexShaders_, bytecode, createNow, u"空の reader から VertexShader を作成することはできません。",
        u"VertexShader の作成に失敗しました。",
        [this](D3D11VertexShader& s) { return makeObject(s); });
}

uint32_t CD3D11Shader::createPS(IReader& bytecode, bool createNow) {
    return CreateShader<D3D11PixelShader>(
        pixelShaders_, bytecode, createNow, u"空の reader から PixelShader を作成することはできません。",
        u"PixelShader の作成に失敗しました。",
        [this](D3D11PixelShader& s) { return makeObject(s); });
}

// Id 0 belongs to the null handle and was never added, so it is neither erased nor reported to the
// profiler.
void CD3D11Shader::releaseVS(uint32_t id) {
    if (id == 0) return;
    vertexShaders_.erase(id);
    ReportAssetReleased();
}

void CD3D11Shader::releasePS(uint32_t id) {
    if (id == 0) return;
    pixelShaders_.erase(id);
    ReportAssetReleased();
}

// An id without a record gives an empty array.
ByteArray CD3D11Shader::getBinaryVS(uint32_t id) {
    auto data = vertexShaders_.get(id);
    return data ? data->bytecode : ByteArray();
}

ByteArray CD3D11Shader::getBinaryPS(uint32_t id) {
    auto data = pixelShaders_.get(id);
    return data ? data->bytecode : ByteArray();
}

VertexShader CD3D11Shader::getEngineVS(uint32_t index) {
    return index < kEngineVSCount ? engineVS_[index] : VertexShader();
}

PixelShader CD3D11Shader::getEnginePS(uint32_t index) {
    return index < kEnginePSCount ? enginePS_[index] : PixelShader();
}

// Returns before touching currentVS_ when there is no context, so the recorded id changes only
// together with a real bind.
void CD3D11Shader::setVS(uint32_t id) {
    if (id == currentVS_ || !context_) return;
    gpu::VertexShader* object = nullptr;
    if (auto data = vertexShaders_.get(id)) {
        // Makes the object on first use. Id 0 has no bytes, so it skips this step and binds null
        // without logging a failure.
        if (!data->object && data->bytecode.size() > 0) makeObject(*data);
        object = data->object.get();
    }
    context_->VSSetShader(object);
    // Recorded even when the object could not be made. Repeated calls with that id then return
    // early, and creation is tried again only after another id has been bound in between.
    currentVS_ = id;
}

// Works like setVS but compares against currentPS_, so changing one stage never causes a rebind of
// the other.
void CD3D11Shader::setPS(uint32_t id) {
    if (id == currentPS_ || !context_) return;
    gpu::PixelShader* object = nullptr;
    if (auto data = pixelShaders_.get(id)) {
        if (!data->object && data->bytecode.size() > 0) makeObject(*data);
        object = data->object.get();
    }
    context_->PSSetShader(object);
    currentPS_ = id;
}

// An index in range whose shader failed to load has id 0 and binds null, while an index out of
// range leaves the current shader bound.
void CD3D11Shader::setEngineVS(uint32_t index) {
    if (index < kEngineVSCount) setVS(engineVS_[index].id());
}

void CD3D11Shader::setEnginePS(uint32_t index) {
    if (index < kEnginePSCount) setPS(enginePS_[index].id());
}

// Nothing remembers the last buffer, so each call with a context binds again, unlike setVS and
// setPS. Any stage other than Pixel goes to the vertex stage.
void CD3D11Shader::setConstantBuffer(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer) {
    if (!context_) return;
    gpu::Buffer* object = buffer.getBuffer(device_);
    if (stage == ShaderStage::Pixel)
        context_->PSSetConstantBuffers(slot, 1, &object);
    else
        context_->VSSetConstantBuffers(slot, 1, &object);
}

}  // namespace pex
