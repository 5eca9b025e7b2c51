#include "core/TextReader.hpp"

#include <algorithm>
#include <string>

#include "core/BinaryReader.hpp"
#include "core/CharacterSet.hpp"
#include "core/FileSystem.hpp"
#include "core/Logger.hpp"
#include "core/Resource.hpp"

namespace pex {

namespace {

constexpr int64_t kScanBlock = 65536;
constexpr int64_t kReadBlock = 65536;

// Reads at pos without moving the reader; readers without lookahead are put
// back where they were.
int64_t Peek(IReader& reader, void* dst, int64_t pos, int64_t size) {
    if (reader.supportsLookahead()) return reader.lookahead(dst, pos, size);
    const int64_t saved = reader.getPos();
    const int64_t n = reader.read(dst, pos, size);
    reader.setPos(saved);
    return n;
}

}  // namespace

TextEncoding DetectTextEncoding(IReader& reader, int32_t& bomLength) {
    bomLength = 0;
    if (!reader.isOpened()) return TextEncoding::UTF8;

    uint8_t head[3] = {0, 0, 0};
    Peek(reader, head, 0, 3);
    if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        bomLength = 3;
        return TextEncoding::UTF8;
    }
    if (head[0] == 0xFF && head[1] == 0xFE) {
        bomLength = 2;
        return TextEncoding::UTF16LE;
    }
    if (head[0] == 0xFE && head[1] == 0xFF) {
        bomLength = 2;
        return TextEncoding::UTF16BE;
    }

    const int64_t size = reader.size();
    if (size <= 0) return TextEncoding::UTF8;

    // UTF-8 validity scan; `pending` carries an open sequence across blocks.
    Array<uint8_t> block(size_t(std::min(size, kScanBlock)));
    int32_t pending = 0;
    for (int64_t pos = 0; pos < size;) {
        const int64_t n = Peek(reader, block.data(), pos, std::min(size - pos, kScanBlock));
        if (n <= 0) break;
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t b = block[size_t(i)];
            if (pending > 0) {
                if (b < 0x80 || b > 0xBF) return TextEncoding::ANSI;
                --pending;
            } else if (b < 0x80) {
                // one-byte character
            } else if (b <= 0xC1) {
                return TextEncoding::ANSI;
            } else if (b <= 0xDF) {
                pending = 1;
            } else if (b <= 0xEF) {
                pending = 2;
            } else if (b <= 0xF7) {
                pending = 3;
            } else if (b <= 0xFB) {
                pending = 4;
            } else if (b <= 0xFD) {
                pending = 5;
            } else {
                return TextEncoding::ANSI;
            }
        }
        pos += n;
    }
    return TextEncoding::UTF8;
}

TextEncoding DetectTextEncoding(const FilePath& path, int32_t& bomLength) {
    BinaryReader reader(path);
    return DetectTextEncoding(reader, bomLength);
}

class CTextReader {
public:
    ~CTextReader() { close(); }

    bool open(const FilePath& path, Optional<TextEncoding> encoding) {
        close();
        reader_ = std::make_shared<BinaryReader>(path);

        int32_t bom = 0;
        if (encoding) {
            encoding_ = *encoding;
            uint8_t head[3] = {0, 0, 0};
            if (reader_->isOpened()) reader_->lookahead(head, 0, 3);
            switch (encoding_) {
                case TextEncoding::UTF8:
                    if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) bom = 3;
                    break;
                case TextEncoding::UTF16LE:
                case TextEncoding::UTF16BE:
                    // Either mark is skipped; the stated byte order stays.
                    if ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF)) bom = 2;
                    break;
                default:
                    break;
            }
        } else {
            encoding_ = DetectTextEncoding(*reader_, bom);
        }

        // ANSI text is read from the same byte reader and split at LF here;
        // embedded resources are not read as ANSI.
        if (encoding_ == TextEncoding::ANSI && IsResourcePath(path)) reader_.reset();

        opened_ = reader_ && reader_->isOpened();
        if (!opened_) {
            reader_.reset();
            encoding_ = TextEncoding::UTF8;
            Logger::WriteMessage(LogLevel::fail, 23, path);
            return false;
        }

        if (bom > 0) reader_->setPos(bom);
        bomLength_ = bom;
        path_ = path;
        size_ = reader_->size();
        readPos_ = reader_->getPos();
        return true;
    }

    void close() {
        reader_.reset();
        buffer_.clear();
        bufPos_ = bufLen_ = 0;
        pending_.reset();
        readPos_ = 0;
        exhausted_ = false;
        size_ = 0;
        bomLength_ = 0;
        path_.clear();
        fullPath_.reset();
        opened_ = false;
    }

    bool isOpened() const { return opened_; }
    TextEncoding encoding() const { return encoding_; }

    FilePath path() {
        if (!fullPath_) fullPath_ = FileSystem::FullPath(path_);
        return *fullPath_;
    }

    bool readLine(String& line) {
        if (!opened_ || atEnd()) return false;
        line.clear();
        if (encoding_ == TextEncoding::ANSI) {
            std::string bytes;
            uint8_t b;
            while (nextByte(b) && b != 0x0A) {
                if (b != 0x0D) {
                    bytes.push_back(char(b));
                } else if (crEndsLine_) {
                    if (peekByte(b) && b == 0x0A) ++bufPos_;
                    break;
                }
            }
            line = CharacterSet::Widen(bytes);
            return true;
        }
        for (;;) {
            const char16_t c = readChar();
            if (c == 0 || c == u'\n') break;
            if (c != u'\r') {
                line.push_back(c);
            } else if (crEndsLine_) {
                // A line feed right after is part of this line end; any other
                // character is kept for the next line.
                if (!atEnd()) {
                    const char16_t next = readChar();
                    if (next != u'\n') pending_ = next;
                }
                break;
            }
        }
        return true;
    }

    void setCarriageReturnEndsLine(bool on) { crEndsLine_ = on; }

private:
    // Bytes come through a block buffer. A read that delivers nothing ends
    // the text even when the size taken at open says more should follow (the
    // file shrank or the read failed), so no read loop can spin.
    bool nextByte(uint8_t& b) {
        if (bufPos_ == bufLen_ && !refill()) return false;
        b = buffer_[bufPos_++];
        return true;
    }

    bool refill() {
        if (exhausted_ || readPos_ >= size_) return false;
        if (buffer_.empty()) buffer_.resize(size_t(kReadBlock));
        const int64_t n = reader_->read(buffer_.data(), std::min(size_ - readPos_, kReadBlock));
        if (n <= 0) {
            exhausted_ = true;
            return false;
        }
        readPos_ += n;
        bufPos_ = 0;
        bufLen_ = size_t(n);
        return true;
    }

    bool atEnd() const { return !pending_ && bufPos_ == bufLen_ && (exhausted_ || readPos_ >= size_); }

    // The next byte, left in place.
    bool peekByte(uint8_t& b) {
        if (bufPos_ == bufLen_ && !refill()) return false;
        b = buffer_[bufPos_];
        return true;
    }

    // One character; 0 when the data ran out. A UTF-8 sequence cut short (a
    // byte that is not a continuation byte, or the end of the data) and a
    // stray continuation byte read as U+FFFD; decoding goes on at the byte
    // that broke the sequence, so no line break is swallowed.
    char16_t readChar() {
        if (pending_) {
            const char16_t c = *pending_;
            pending_.reset();
            return c;
        }
        uint8_t b0, b1;
        if (encoding_ == TextEncoding::UTF16LE || encoding_ == TextEncoding::UTF16BE) {
            if (!nextByte(b0) || !nextByte(b1)) return 0;
            return encoding_ == TextEncoding::UTF16LE ? char16_t(b0 | (b1 << 8)) : char16_t((b0 << 8) | b1);
        }
        if (!nextByte(b0)) return 0;
        if (b0 < 0x80) return char16_t(b0);
        if (b0 < 0xC0) return kReplacement;
        const int length = b0 <= 0xDF ? 2 : b0 <= 0xEF ? 3 : b0 <= 0xF7 ? 4 : b0 <= 0xFB ? 5 : 6;
        uint8_t rest[5] = {0, 0, 0, 0, 0};
        for (int i = 0; i < length - 1; ++i) {
            if (!peekByte(rest[i]) || (rest[i] & 0xC0) != 0x80) return kReplacement;
            ++bufPos_;
        }
        if (length > 3) return u'?';
        if (length == 2) return char16_t(((b0 & 0x1F) << 6) | (rest[0] & 0x3F));
        return char16_t(((b0 & 0x0F) << 12) | ((rest[0] & 0x3F) << 6) | (rest[1] & 0x3F));
    }

    static constexpr char16_t kReplacement = u'\uFFFD';

    std::shared_ptr<BinaryReader> reader_;
    int64_t size_ = 0;
    int64_t bomLength_ = 0;
    String path_;
    Optional<String> fullPath_;
    TextEncoding encoding_ = TextEncoding::UTF8;
    bool opened_ = false;

    Array<uint8_t> buffer_;
    size_t bufPos_ = 0;
    size_t bufLen_ = 0;
    int64_t readPos_ = 0;  // reader position after the buffered bytes
    bool exhausted_ = false;
    Optional<char16_t> pending_;  // read ahead after a carriage return
    bool crEndsLine_ = false;
};

TextReader::TextReader() : p_(std::make_shared<CTextReader>()) {}

TextReader::TextReader(const FilePath& path, Optional<TextEncoding> encoding) : TextReader() { p_->open(path, encoding); }

bool TextReader::open(const FilePath& path, Optional<TextEncoding> encoding) { return p_->open(path, encoding); }

void TextReader::close() { p_->close(); }

bool TextReader::isOpened() const { return p_->isOpened(); }

FilePath TextReader::path() const { return p_->path(); }

TextEncoding TextReader::encoding() const { return p_->encoding(); }

bool TextReader::readLine(String& line) { return p_->readLine(line); }

void TextReader::setCarriageReturnEndsLine(bool on) { p_->setCarriageReturnEndsLine(on); }

}  // namespace pex
