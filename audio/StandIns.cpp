// PLACEHOLDERS: see StandIns.hpp.
#include "audio/StandIns.hpp"

namespace pex {

bool VideoWriter::open(const String&, const Size&, int32_t, const VideoFrameRate&) { return false; }

}  // namespace pex
