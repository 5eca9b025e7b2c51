#pragma once
// Writes text to a file in one of the four encodings. A handle: copies share
// one file.
//
// ANSI output gets CR LF line ends: a LF not preceded by CR within the same
// write() call is written as CR LF. The other encodings are written as given.

#include <cstdint>
#include <memory>

#include "core/String.hpp"
#include "core/TextEncoding.hpp"

namespace pex {

class CTextWriter;

class TextWriter {
public:
    TextWriter();  // closed
    TextWriter(const FilePath& path, TextEncoding encoding = TextEncoding::UTF8, bool writeBOM = true);

    // Creates the folder when needed and truncates the file; with writeBOM the
    // encoding's byte-order mark is written first (ANSI has none).
    bool open(const FilePath& path, TextEncoding encoding = TextEncoding::UTF8, bool writeBOM = true);
    bool isOpened() const;
    // The number of bytes handed to the file (0 when not open).
    int64_t write(const String& text);
    // The text followed by CR LF.
    int64_t writeln(const String& text);
    // Writes out what is buffered and closes; false when any write since open
    // failed (nothing to close also gives false).
    bool close();

private:
    std::shared_ptr<CTextWriter> p_;
};

}  // namespace pex
