// PLACEHOLDERS: see StandIns.hpp.
#include "image/StandIns.hpp"

namespace pex {

namespace {

class CGDIPlus final : public IPexilGDIPlus {
public:
    bool init() override { return true; }
};

class CObjectDetection final : public IPexilObjectDetection {
};

class CQR final : public IPexilQR {
};

}  // namespace

IPexilGDIPlus* IPexilGDIPlus::Create() { return new CGDIPlus(); }
IPexilObjectDetection* IPexilObjectDetection::Create() { return new CObjectDetection(); }
IPexilQR* IPexilQR::Create() { return new CQR(); }

}  // namespace pex
