// PLACEHOLDERS: see StandIns.hpp.
#include "sensors/StandIns.hpp"

namespace pex {

namespace {

class CTobiiEyeX final : public IPexilTobiiEyeX {
public:
    void update() override {}
};

class CWebcam final : public IPexilWebcam {
public:
    void update() override {}
};

}  // namespace

IPexilTobiiEyeX* IPexilTobiiEyeX::Create() { return new CTobiiEyeX(); }
IPexilWebcam* IPexilWebcam::Create() { return new CWebcam(); }

}  // namespace pex
