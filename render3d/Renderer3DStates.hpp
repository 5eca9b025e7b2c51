/*
 * Splits state handling into an interface whose methods do nothing and a template that overrides
 * them by forwarding to a command list. A setter ends as a record in commands_ and a value in the
 * list's mirror, and nothing reaches the GPU before the list is replayed. Getters read the mirror,
 * so they return what was last set, not what is bound. Each renderer object owns its own list, so
 * states set on one do not affect another.
 */
#pragma once
// The pipeline states both 3D renderers record: the application-facing
// setters and getters, and their one implementation over a command list.

#include <array>
#include <cstdint>

#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "graphics/ConstantBuffer.hpp"
#include "graphics/RenderState.hpp"
#include "graphics/Shader.hpp"
#include "graphics/Texture.hpp"
#include "render3d/Renderer3DCommand.hpp"

namespace pex {

// The defaults record nothing (renderers that stand in for a 3D renderer in tests).
class IRenderer3DStates : public IPexilComponent {
public:
    // Empty bodies instead of pure virtuals let a derived class override only what it needs. The
    // getters return value-initialised states, which need not equal the defaults a command list
    // starts with.
    virtual void setBlendState(BlendState) {}
    virtual BlendState getBlendState() { return {}; }
    virtual void setRasterizerState(RasterizerState) {}
    virtual RasterizerState getRasterizerState() { return {}; }
    virtual void setDepthStencilState(DepthStencilState) {}
    virtual DepthStencilState getDepthStencilState() { return {}; }
    virtual void setStencilValue(uint8_t) {}
    virtual uint8_t getStencilValue() { return 0; }
    virtual void setSamplerState(ShaderStage, uint32_t /*slot*/, SamplerState) {}
    virtual std::array<SamplerState, 8> getSamplerStates(ShaderStage) { return {}; }
    virtual void setScissorRect(const Rect&) {}
    virtual Rect getScissorRect() { return {}; }
    virtual void setTexture(ShaderStage, uint32_t /*slot*/, const Texture&) {}
    // False reads as a refusal, so a caller learns that the shader is not in use.
    virtual bool setCustomVS(const VertexShader&) { return false; }
    virtual void resetCustomVS() {}
    virtual bool setCustomPS(const PixelShader&) { return false; }
    virtual void resetCustomPS() {}
    virtual void setConstant(ShaderStage, uint32_t /*slot*/, const ConstantBufferBase&, const void* /*data*/,
                             uint32_t /*count*/) {}
};

// Interface is IDeferredRenderer or IForwardRenderer; the renderer records
// its states into commands_.
template <class Interface>
class Renderer3DStates : public Interface {
public:
    void setBlendState(BlendState state) override { commands_.setBlendState(state); }
    BlendState getBlendState() override { return commands_.blendState(); }
    void setRasterizerState(RasterizerState state) override { commands_.setRasterizerState(state); }
    RasterizerState getRasterizerState() override { return commands_.rasterizerState(); }
    void setDepthStencilState(DepthStencilState state) override { commands_.setDepthStencilState(state); }
    DepthStencilState getDepthStencilState() override { return commands_.depthStencilState(); }
    void setStencilValue(uint8_t value) override { commands_.setStencilValue(value); }
    uint8_t getStencilValue() override { return commands_.stencilValue(); }
    void setSamplerState(ShaderStage stage, uint32_t slot, SamplerState state) override {
        commands_.setSamplerState(stage, slot, state);
    }
    // Returns a copy, so changing the array changes no state. Any stage but Pixel yields the
    // vertex samplers.
    std::array<SamplerState, 8> getSamplerStates(ShaderStage stage) override {
        return commands_.samplerStates(stage);
    }
    void setScissorRect(const Rect& rect) override { commands_.setScissorRect(rect); }
    Rect getScissorRect() override { return commands_.scissorRect(); }
    void setTexture(ShaderStage stage, uint32_t slot, const Texture& texture) override {
        commands_.setTexture(stage, slot, texture);
    }
    // False while another user shader of the stage is active; call resetCustomVS first to replace
    // it. setCustomPS follows the same rule.
    bool setCustomVS(const VertexShader& shader) override { return commands_.setCustomVS(shader); }
    void resetCustomVS() override { commands_.resetCustomVS(); }
    bool setCustomPS(const PixelShader& shader) override { return commands_.setCustomPS(shader); }
    void resetCustomPS() override { commands_.resetCustomPS(); }
    void setConstant(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer, const void* data,
                     uint32_t count) override {
        // count is in units of 16 bytes, so 3 means 48 bytes read from data. The result is
        // dropped: refused data leaves no record, and the caller is not told.
        commands_.pushConstant(stage, slot, buffer, data, count);
    }

    const Renderer3DCommandList& commands() const { return commands_; }

protected:
    explicit Renderer3DStates(const Renderer3DListConfig& config) : commands_(config) {}

    // Protected so that the derived renderer can add its own commands between the states, in the
    // order they must replay.
    Renderer3DCommandList commands_;
};

}  // namespace pex
