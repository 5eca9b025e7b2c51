// PLACEHOLDERS: see StandIns.hpp.
#include "render3d/StandIns.hpp"

namespace pex {

namespace {

// Accepts every call and draws nothing: init succeeds, and isEmpty stays true whatever was
// submitted.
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

// The object comes from a plain new, so the caller must see to its deletion.
IForwardRenderer* IForwardRenderer::Create() { return new CD3D11ForwardRenderer(); }

}  // namespace pex
