// Feeds arbitrary bytes to encoding detection and to the text reader in every
// encoding; every line is read to the end.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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
    }
    return 0;
}
