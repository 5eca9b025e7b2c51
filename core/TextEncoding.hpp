#pragma once
// The four encodings of text files, and how an unnamed encoding is found.

#include <cstdint>

#include "core/IReader.hpp"
#include "core/String.hpp"

namespace pex {

enum class TextEncoding : int32_t {
    ANSI = 0,     // 8-bit text in the ANSI code page (CP932); no byte-order mark
    UTF8 = 1,     // mark EF BB BF
    UTF16LE = 2,  // mark FF FE
    UTF16BE = 3,  // mark FE FF
};

// The encoding of the reader's data: its byte-order mark, else UTF8 when every
// byte passes a UTF-8 validity scan (a sequence cut off at the end passes),
// else ANSI. bomLength receives the mark's length (0 when none). A reader
// that is not open, or is empty, gives UTF8. The reader's position is kept.
TextEncoding DetectTextEncoding(IReader& reader, int32_t& bomLength);
// The same for the file or embedded resource at path.
TextEncoding DetectTextEncoding(const FilePath& path, int32_t& bomLength);

}  // namespace pex
