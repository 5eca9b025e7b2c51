#pragma once
// Parsing numbers from text the way the Windows C runtime's wcstol/wcstoul do,
// with a 32-bit long: leading white space, an optional sign, base 0 (a "0x"
// prefix is hexadecimal, a leading "0" octal, else decimal), trailing text
// ignored. Overflow clamps to the limits (LONG_MAX / LONG_MIN, or ULONG_MAX
// for the unsigned form); the unsigned form wraps "-n" to 2^32 - n. When no
// digit is consumed there is no value (this includes a "0x" with no
// hexadecimal digit after it).
//
// When `end` is given it receives the number of units consumed (0 when there
// is no value), like the C runtime's end pointer.

#include <cstddef>
#include <cstdint>

#include "core/Optional.hpp"
#include "core/String.hpp"

namespace pex {

Optional<int32_t> ParseLong32(StringView text, size_t* end = nullptr);
Optional<uint32_t> ParseULong32(StringView text, size_t* end = nullptr);

// "true" or "false" after trimming (codes below 33 and 127..159) and ASCII
// lower-casing; anything else has no value.
Optional<bool> ParseBool(StringView text);

}  // namespace pex
