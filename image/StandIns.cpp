// PLACEHOLDERS: see StandIns.hpp.
#include "image/StandIns.hpp"

namespace pex {

namespace {

}  // namespace


}  // namespace pex
