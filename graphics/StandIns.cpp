// PLACEHOLDERS: see StandIns.hpp.
#include "graphics/StandIns.hpp"

namespace pex {

namespace {

}  // namespace


}  // namespace pex
