// PLACEHOLDERS: see StandIns.hpp.
#include "image/StandIns.hpp"

namespace pex {

namespace {

class CObjectDetection final : public IPexilObjectDetection {
};

class CQR final : public IPexilQR {
};

}  // namespace

IPexilObjectDetection* IPexilObjectDetection::Create() { return new CObjectDetection(); }
IPexilQR* IPexilQR::Create() { return new CQR(); }

}  // namespace pex
