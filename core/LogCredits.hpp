#pragma once
// The credits block at the end of the HTML log: the engine and every library
// this build links, each with the holders of its rights.

#include "core/String.hpp"

namespace pex {

// The whole block, from the leading "\n<br>\n" to "</body>\n</html>".
String LogCreditsBlock();

}  // namespace pex
