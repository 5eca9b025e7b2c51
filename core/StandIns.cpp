// PLACEHOLDERS: see StandIns.hpp.
#include "core/StandIns.hpp"

namespace pex {

namespace {

}  // namespace


}  // namespace pex
