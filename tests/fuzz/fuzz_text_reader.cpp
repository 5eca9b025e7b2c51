// Feeds arbitrary bytes to encoding detection and to the text reader in every
// encoding; every line is read to the end. Read as UTF-8, every line feed and
// NUL byte ends a line, however broken the sequences around it: decoding never
// swallows a line break.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ByteArray.hpp"
#include "core/CharacterSet.hpp"
#include "core/Logger.hpp"
#include "core/TextReader.hpp"
#include "FuzzCommon.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pex;

    ByteArray bytes(data, int64_t(size));
    int32_t bom = 0;
    DetectTextEncoding(bytes, bom);

    const fuzz::ScratchFile file(data, size);
    if (!file.ok()) return 0;

    const String enginePath = CharacterSet::FromUTF8(file.path());
    const Optional<TextEncoding> encodings[] = {none, TextEncoding::ANSI, TextEncoding::UTF8, TextEncoding::UTF16LE,
                                                TextEncoding::UTF16BE};
    for (const auto& encoding : encodings) {
        TextReader reader(enginePath, encoding);
        String line;
        size_t lines = 0;
        while (reader.readLine(line))
            if (++lines > size + 1) std::abort();  // more lines than bytes: the reader is not advancing
        if (encoding == TextEncoding::UTF8) {
            std::string_view body(reinterpret_cast<const char*>(data), size);
            if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
            size_t breaks = 0;
            for (const char c : body) breaks += c == '\n' || c == '\0';
            const bool openLast = !body.empty() && body.back() != '\n' && body.back() != '\0';
            // More lines are possible: an overlong form of U+0000 (C0 80) ends one too.
            if (lines < breaks + (openLast ? 1 : 0)) std::abort();
        }
    }
    return 0;
}
