// PLACEHOLDERS: codecs that are not built yet decode nothing and encode nothing.
// Each block goes when its codec is written.

#include "image/Codecs.hpp"

namespace pex {

}  // namespace pex
