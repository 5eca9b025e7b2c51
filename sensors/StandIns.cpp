// PLACEHOLDERS: see StandIns.hpp.
#include "sensors/StandIns.hpp"

namespace pex {

namespace {

class CWebcam final : public IPexilWebcam {
public:
    void update() override {}
};

}  // namespace

IPexilWebcam* IPexilWebcam::Create() { return new CWebcam(); }

}  // namespace pex
