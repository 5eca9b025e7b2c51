// PLACEHOLDERS: see StandIns.hpp.
#include "sensors/StandIns.hpp"

namespace pex {

namespace {

class CKinectV2 final : public IPexilKinectV2 {
public:
    bool init() override { return true; }
    void update() override {}
};

class CTobiiEyeX final : public IPexilTobiiEyeX {
public:
    void update() override {}
};

class CWebcam final : public IPexilWebcam {
public:
    void update() override {}
};

}  // namespace

IPexilKinectV2* IPexilKinectV2::Create() { return new CKinectV2(); }
IPexilTobiiEyeX* IPexilTobiiEyeX::Create() { return new CTobiiEyeX(); }
IPexilWebcam* IPexilWebcam::Create() { return new CWebcam(); }

}  // namespace pex
