#pragma once
// Shaders: the shader component (engine slot 33) and the shader handles.
//
// The component keeps vertex and pixel shaders by id. Each id holds the
// shader's compiled bytes and, once made, its shader object; the object is
// made when the shader is created (preload) or at its first bind. At start-up
// the component loads the engine's own 7 vertex and 26 pixel shaders from the
// embedded resources 64700-64706 and 64800-64825, and binds shaders and
// constant buffers with a check against what is in force.
//
// A file whose first four bytes are "DXBC" is compiled bytes; anything else is
// taken for HLSL source, which needs the optional HLSL compiler library. That
// library is never loaded here (nothing is loaded from the working directory),
// so source files always give the null shader.

#include <array>
#include <cstdint>
#include <memory>

#include "core/ByteArray.hpp"
#include "core/Engine.hpp"
#include "core/Handle.hpp"
#include "core/IReader.hpp"
#include "core/String.hpp"
#include "graphics/ConstantBuffer.hpp"
#include "platform/gpu/Gpu.hpp"

namespace pex {

// A vertex shader of the shader component; copies share the id, the last copy
// gives it back. The null handle (id 0) binds no shader.
class VertexShader {
public:
    struct Handle {
        static constexpr int32_t kOwnerSlot = 33;
        static void Release(uint32_t id);
    };

    VertexShader();
    // Wraps an id handed out by CD3D11Shader::createVS.
    explicit VertexShader(uint32_t id);
    // Loads compiled bytes (or compiles source) from a file or an embedded
    // resource ("/64700"); the null handle on failure. With `preload` the
    // shader object is made now, else at its first bind.
    VertexShader(const FilePath& path, bool preload);

    uint32_t id() const { return handle_->id(); }

private:
    std::shared_ptr<PexilHandle<Handle>> handle_;
};

class PixelShader {
public:
    struct Handle {
        static constexpr int32_t kOwnerSlot = 33;
        static void Release(uint32_t id);
    };

    PixelShader();
    explicit PixelShader(uint32_t id);
    PixelShader(const FilePath& path, bool preload);

    uint32_t id() const { return handle_->id(); }

private:
    std::shared_ptr<PexilHandle<Handle>> handle_;
};

// The data behind a shader id. The record under id 0 is empty.
struct D3D11VertexShader {
    ByteArray bytecode;
    gpu::Ref<gpu::VertexShader> object;  // null until made
};

struct D3D11PixelShader {
    ByteArray bytecode;
    gpu::Ref<gpu::PixelShader> object;
};

class IPexilShader : public IPexilComponent {
public:
    static IPexilShader* Create();

    virtual bool init() = 0;
    // Compiles HLSL source from `path` into `out`.
    virtual bool compileShader(const FilePath& path, ByteArray& out, bool pixel, const String& entryPoint,
                               uint32_t flags) = 0;
    // The whole content of the reader as a shader; 0 on failure.
    virtual uint32_t createVS(IReader& bytecode, bool createNow) = 0;
    virtual uint32_t createPS(IReader& bytecode, bool createNow) = 0;
    virtual void releaseVS(uint32_t id) = 0;
    virtual void releasePS(uint32_t id) = 0;
    virtual ByteArray getBinaryVS(uint32_t id) = 0;
    virtual ByteArray getBinaryPS(uint32_t id) = 0;
    virtual VertexShader getEngineVS(uint32_t index) = 0;
    virtual PixelShader getEnginePS(uint32_t index) = 0;
    virtual void setVS(uint32_t id) = 0;
    virtual void setPS(uint32_t id) = 0;
    virtual void setEngineVS(uint32_t index) = 0;
    virtual void setEnginePS(uint32_t index) = 0;
    virtual void setConstantBuffer(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer) = 0;
};

class CD3D11Shader final : public IPexilShader {
public:
    static constexpr uint32_t kEngineVSCount = 7;
    static constexpr uint32_t kEnginePSCount = 26;
    static constexpr uint32_t kEngineVSResource = 64700;  // + index
    static constexpr uint32_t kEnginePSResource = 64800;
    // Strictness, optimisation level 3, warnings as errors.
    static constexpr uint32_t kCompileFlags = 0x48800;
    // "DXBC" read as a little-endian uint32.
    static constexpr uint32_t kBytecodeMagic = 0x43425844;

    CD3D11Shader();
    ~CD3D11Shader() override;

    // Start-up with the graphics component's device.
    bool init() override;
    // Start-up with a given device and immediate context; always true (a
    // shader that fails to load leaves a null handle in the engine table).
    bool init(gpu::Device* device, gpu::DeviceContext* context);

    bool compileShader(const FilePath& path, ByteArray& out, bool pixel, const String& entryPoint,
                       uint32_t flags) override;
    uint32_t createVS(IReader& bytecode, bool createNow) override;
    uint32_t createPS(IReader& bytecode, bool createNow) override;
    void releaseVS(uint32_t id) override;
    void releasePS(uint32_t id) override;
    ByteArray getBinaryVS(uint32_t id) override;
    ByteArray getBinaryPS(uint32_t id) override;
    // Indexes 0-6 and 0-25; others give the null handle.
    VertexShader getEngineVS(uint32_t index) override;
    PixelShader getEnginePS(uint32_t index) override;
    // Binds the id's shader unless it is the one last bound through here.
    void setVS(uint32_t id) override;
    void setPS(uint32_t id) override;
    // Indexes outside the tables are ignored.
    void setEngineVS(uint32_t index) override;
    void setEnginePS(uint32_t index) override;
    // Makes the buffer when needed; a buffer that cannot be made binds null.
    void setConstantBuffer(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer) override;

private:
    bool makeObject(D3D11VertexShader& shader);
    bool makeObject(D3D11PixelShader& shader);

    gpu::Device* device_ = nullptr;
    gpu::DeviceContext* context_ = nullptr;
    HandleManager<D3D11VertexShader> vertexShaders_{u"VertexShader"};
    HandleManager<D3D11PixelShader> pixelShaders_{u"PixelShader"};
    std::array<VertexShader, kEngineVSCount> engineVS_;
    std::array<PixelShader, kEnginePSCount> enginePS_;
    uint32_t currentVS_ = 0;
    uint32_t currentPS_ = 0;
};

}  // namespace pex
