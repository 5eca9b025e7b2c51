#pragma once
// Reads a text file or embedded resource line by line. A handle: copies share
// one open file and one position.
//
// Line ends are LF; carriage returns are dropped wherever they stand, unless
// the reader is told that a carriage return ends a line too (CR, LF and CR LF
// then each end one line). UTF-8 is decoded by the reader itself: a stray
// continuation byte ends the line, and characters beyond U+FFFF (sequences of
// four bytes or more) read as "?".
// ANSI text is CP932 and can only come from a file, not from a resource.

#include <memory>

#include "core/Optional.hpp"
#include "core/String.hpp"
#include "core/TextEncoding.hpp"

namespace pex {

class CTextReader;

class TextReader {
public:
    TextReader();  // closed
    // Opens at once; without an encoding it is detected from the data.
    explicit TextReader(const FilePath& path, Optional<TextEncoding> encoding = none);

    bool open(const FilePath& path, Optional<TextEncoding> encoding = none);
    void close();
    bool isOpened() const;
    // The full path of the open text (FileSystem::FullPath), made once.
    FilePath path() const;
    TextEncoding encoding() const;
    // The next line, without its line end; false at the end of the text.
    bool readLine(String& line);
    // Whether a carriage return ends a line (a line feed right after it
    // belongs to the same line end). Off by default; kept across opens.
    void setCarriageReturnEndsLine(bool on);

private:
    std::shared_ptr<CTextReader> p_;
};

}  // namespace pex
