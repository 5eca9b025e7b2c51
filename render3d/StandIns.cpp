// PLACEHOLDERS: see StandIns.hpp.
#include "render3d/StandIns.hpp"

namespace pex {

namespace {

class CMeshD3D11 final : public IPexilMesh {
public:
    bool init() override { return true; }
};

class CPrimitive final : public IPexilPrimitive {
public:
    bool init() override { return true; }
};

class CModel final : public IPexilModel {
public:
    bool init() override { return true; }
};

class CD3D11DeferredRenderer final : public IDeferredRenderer {
public:
    bool init() override { return true; }
    bool isEmpty() override { return true; }
    void flush() override {}
    void accumulateLights() override {}
    void finalize() override {}
    void resetCommands() override {}
    void resize(const Size&) override {}
};

class CD3D11ForwardRenderer final : public IForwardRenderer {
public:
    bool init() override { return true; }
    bool isEmpty() override { return true; }
    void flush() override {}
    void resetCommands() override {}
    void resize(const Size&) override {}
    void setViewport(int32_t, int32_t, int32_t, int32_t) override {}
};

}  // namespace

IPexilMesh* IPexilMesh::Create() { return new CMeshD3D11(); }
IPexilPrimitive* IPexilPrimitive::Create() { return new CPrimitive(); }
IPexilModel* IPexilModel::Create() { return new CModel(); }
IDeferredRenderer* IDeferredRenderer::Create() { return new CD3D11DeferredRenderer(); }
IForwardRenderer* IForwardRenderer::Create() { return new CD3D11ForwardRenderer(); }

}  // namespace pex
