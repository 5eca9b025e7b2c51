// PLACEHOLDERS: see StandIns.hpp.
#include "render3d/StandIns.hpp"

namespace pex {

namespace {

class CMeshD3D11 final : public IPexilMesh {
};

class CPrimitive final : public IPexilPrimitive {
};

class CModel final : public IPexilModel {
};

class CD3D11DeferredRenderer final : public IDeferredRenderer {
};

class CD3D11ForwardRenderer final : public IForwardRenderer {
public:
    void setViewport(int32_t, int32_t, int32_t, int32_t) override {}
};

}  // namespace

IPexilMesh* IPexilMesh::Create() { return new CMeshD3D11(); }
IPexilPrimitive* IPexilPrimitive::Create() { return new CPrimitive(); }
IPexilModel* IPexilModel::Create() { return new CModel(); }
IDeferredRenderer* IDeferredRenderer::Create() { return new CD3D11DeferredRenderer(); }
IForwardRenderer* IForwardRenderer::Create() { return new CD3D11ForwardRenderer(); }

}  // namespace pex
