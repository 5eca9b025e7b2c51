/*
 * Encodes UTF-16 strings and writes the bytes to a file. Opening fixes the encoding for every
 * later write and may put a byte-order mark at the start; each write converts its whole text in
 * memory and hands it to writeBytes, the one path to the BinaryWriter. The public handle forwards
 * to a shared object, so closing or reopening through one copy affects all copies. No converter
 * state is carried between writes.
 */
#include "core/TextWriter.hpp"

#include <algorithm>
#include <string>

#include "core/BinaryWriter.hpp"
#include "core/CharacterSet.hpp"
#include "core/FileSystem.hpp"
#include "core/Logger.hpp"
#include "core/Optional.hpp"

namespace pex {

class CTextWriter {
public:
    // The result of close() is lost here, so a caller that must know whether the data reached the
    // file has to call close() itself.
    ~CTextWriter() { close(); }

    bool open(const FilePath& path, TextEncoding encoding, bool writeBOM) {
        // An open file is closed first and its result dropped. If the new open then fails, the
        // writer stays closed.
        if (opened_) close();
        FileSystem::CreateParentDirectories(path);
        if (!writer_.open(path, 0)) {
            Logger::WriteMessage(LogLevel::fail, 27, path);
            return false;
        }
        encoding_ = encoding;
        writeBOM_ = writeBOM;
        path_ = path;
        opened_ = true;
        if (writeBOM_ && writer_.size() == 0) {
            static const uint8_t utf8[] = {0xEF, 0xBB, 0xBF};
            static const uint8_t le[] = {0xFF, 0xFE};
            static const uint8_t be[] = {0xFE, 0xFF};
            switch (encoding_) {
                case TextEncoding::UTF8: writeBytes(utf8, sizeof utf8); break;
                case TextEncoding::UTF16LE: writeBytes(le, sizeof le); break;
                case TextEncoding::UTF16BE: writeBytes(be, sizeof be); break;
                default: break;
            }
        }
        return true;
    }

    bool isOpened() const { return opened_; }

    int64_t write(const String& text) {
        if (!opened_) return 0;
        switch (encoding_) {
            case TextEncoding::ANSI: {
                const std::string narrow = CharacterSet::Narrow(text.view());
                std::string out;
                out.reserve(narrow.size() + narrow.size() / 8);
                // CP932 trail bytes never take the values 0D or 0A, so a byte test is safe.
                for (size_t i = 0; i < narrow.size(); ++i) {
                    // "a\nb\r\n" (5 bytes) becomes "a\r\nb\r\n" (6 bytes): the existing pair is
                    // left alone. The i == 0 test must come first, as it keeps narrow[i - 1]
                    // inside the string.
                    if (narrow[i] == '\n' && (i == 0 || narrow[i - 1] != '\r')) out.push_back('\r');
                    out.push_back(narrow[i]);
                }
                return writeBytes(out.data(), out.size());
            }
            case TextEncoding::UTF8: {
                const std::string utf8 = CharacterSet::ToUTF8(text.view());
                return writeBytes(utf8.data(), utf8.size());
            }
            case TextEncoding::UTF16LE:
            case TextEncoding::UTF16BE: {
                const bool le = encoding_ == TextEncoding::UTF16LE;
                std::string out(text.size() * 2, '\0');
                for (size_t i = 0; i < text.size(); ++i) {
                    const char16_t c = text[i];
                    // U+3042 is stored as 42 30 in little endian and 30 42 in big endian.
                    // Surrogate pairs need no special care, since each half is written as its own
                    // unit.
                    out[2 * i + (le ? 0 : 1)] = char(c & 0xFF);
                    out[2 * i + (le ? 1 : 0)] = char(c >> 8);
                }
                return writeBytes(out.data(), out.size());
            }
        }
        return 0;
    }

    bool close() {
        if (!opened_) return false;
        const bool ok = writer_.close();
        path_.clear();
        fullPath_.reset();
        opened_ = false;
        return ok;
    }

private:
    int64_t writeBytes(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        int64_t total = 0;
        while (size > 0) {
            // The writer counts in 32 bits, so larger data goes out in pieces of at most 1 GiB.
            const uint32_t chunk = uint32_t(std::min<size_t>(size, size_t(1) << 30));
            const uint32_t n = writer_.write(p, chunk);
            total += n;
            // A short write ends the loop; the total still includes the bytes that were accepted.
            if (n != chunk) break;
            p += chunk;
            size -= chunk;
        }
        return total;
    }

    BinaryWriter writer_;
    String path_;
    Optional<String> fullPath_;
    TextEncoding encoding_ = TextEncoding::UTF8;
    bool writeBOM_ = true;
    bool opened_ = false;
};

TextWriter::TextWriter() : p_(std::make_shared<CTextWriter>()) {}

TextWriter::TextWriter(const FilePath& path, TextEncoding encoding, bool writeBOM) : TextWriter() {
    p_->open(path, encoding, writeBOM);
}

bool TextWriter::open(const FilePath& path, TextEncoding encoding, bool writeBOM) {
    return p_->open(path, encoding, writeBOM);
}

bool TextWriter::isOpened() const { return p_->isOpened(); }

int64_t TextWriter::write(const String& text) { return p_->write(text); }

// The line end is joined on before the call, so the ANSI branch sees CR and LF together and adds
// no second CR.
int64_t TextWriter::writeln(const String& text) { return p_->write(text + u"\r\n"); }

bool TextWriter::close() { return p_->close(); }

}  // namespace pex
