// Plain-text portable pixmaps. Files and streams share one parser that reads
// the way the C runtime's line and number scanning does: the first line is
// skipped, comment lines start with '#', samples may span lines. A stream is
// parsed from memory; a file path is read through stdio (an embedded
// resource path from the resource's bytes, never from the file system).

#include "image/PPM.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/FileSystem.hpp"
#include "core/Format.hpp"
#include "core/Logger.hpp"
#include "core/Resource.hpp"
#include "image/Codecs.hpp"

namespace pex::ppmIO {

namespace {

constexpr int64_t MaxStreamSize = 0x8000000;

class MemorySource {
public:
    MemorySource(const char* data, size_t size) : data_(data), size_(size) {}
    int get() {
        ended_ = pos_ >= size_;
        return ended_ ? EOF : uint8_t(data_[pos_++]);
    }
    // Puts back the character the last get returned (nothing after the end).
    void unget() {
        if (!ended_ && pos_ > 0) --pos_;
    }
    int64_t remaining() const { return int64_t(size_ - std::min(pos_, size_)); }
    bool atEnd() const { return pos_ >= size_; }

private:
    const char* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ended_ = false;
};

class FileSource {
public:
    explicit FileSource(std::FILE* file) : file_(file) {}
    int get() {
        last_ = std::fgetc(file_);
        return last_;
    }
    void unget() {
        if (last_ != EOF) std::ungetc(last_, file_);
    }
    int64_t remaining() const {
        struct stat st {};
        const long pos = std::ftell(file_);
        if (pos < 0 || fstat(fileno(file_), &st) != 0) return 0;
        return int64_t(st.st_size) - pos;
    }
    bool atEnd() const { return std::feof(file_) != 0; }

private:
    std::FILE* file_;
    int last_ = EOF;
};

// As fgets with a buffer of `bufferSize`: at most bufferSize - 1 characters,
// up to and including a line feed. False at the end of the input.
template <class Source>
bool ReadLine(Source& src, size_t bufferSize, std::string& line) {
    line.clear();
    while (line.size() + 1 < bufferSize) {
        const int c = src.get();
        if (c == EOF) break;
        line.push_back(char(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

template <class Source>
bool ReadLineAfterComments(Source& src, std::string& line) {
    do {
        if (!ReadLine(src, 255, line)) return false;
    } while (line[0] == '#');
    return true;
}

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// As "%d": leading white space, an optional sign, at least one digit. Values
// beyond 32 bits clamp.
template <class Source>
bool ScanInt(Source& src, int32_t& value) {
    int c = src.get();
    while (IsSpace(c)) c = src.get();
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = src.get();
    }
    if (c < '0' || c > '9') {
        src.unget();
        return false;
    }
    int64_t v = 0;
    for (; c >= '0' && c <= '9'; c = src.get())
        if (v <= INT32_MAX) v = v * 10 + (c - '0');
    src.unget();
    if (negative) v = -v;
    value = int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    return true;
}

template <class Source>
Image Parse(Source& src, const char16_t* name) {
    std::string line;
    // The magic is not checked.
    if (!ReadLine(src, 256, line) || !ReadLineAfterComments(src, line)) {
        imageImpl::LogFileCut(name);
        return {};
    }
    int32_t width = 0, height = 0;
    {
        MemorySource text(line.data(), line.size());
        if (ScanInt(text, width)) ScanInt(text, height);
    }
    if (width < 1 || uint32_t(width) > MaxImageSide || height < 1 || uint32_t(height) > MaxImageSide) return {};
    if (!ReadLineAfterComments(src, line)) {
        imageImpl::LogFileCut(name);
        return {};
    }
    int32_t maximum = 0;
    {
        MemorySource text(line.data(), line.size());
        ScanInt(text, maximum);
    }
    if (maximum < 1 || maximum > 255) return {};

    // Each sample takes at least a digit, and each after the first a blank or
    // a sign before it: the file must hold that much before the image is made.
    const uint64_t samples = uint64_t(width) * uint64_t(height) * 3;
    if (!imageImpl::PixelDataFits(src.remaining(), samples * 2 - 1, uint32_t(width), uint32_t(height), name))
        return {};
    Image image{uint32_t(width), uint32_t(height)};
    const double scale = 1.0 / maximum;
    for (Color& px : image.pixels()) {
        int32_t v[3] = {0, 0, 0};
        for (int32_t& sample : v) {
            if (ScanInt(src, sample)) continue;
            if (src.atEnd())
                imageImpl::LogFileCut(name);
            else
                Logger::Write(LogLevel::fail, Format(name, u": 画素データに数値でない文字があります。"));
            return {};
        }
        if (maximum == 255)
            px = Color(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), 255);
        else
            px = Color(ColorF(v[0] * scale, v[1] * scale, v[2] * scale, 1.0));
    }
    return image;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

String AppendNumberAndText(const String& text, int64_t number, const char16_t* more) {
    const std::string digits = std::to_string(number);
    String result = text;
    result.append(digits.begin(), digits.end());
    return result + more;
}

String BuildHeader(uint32_t width, uint32_t height) {
    return AppendNumberAndText(AppendNumberAndText(u"P3\n", width, u" "), height, u"\n255\n");
}

size_t FormatLine(char (&buffer)[64], int32_t r, int32_t g, int32_t b) {
    const int n = std::snprintf(buffer, sizeof buffer, "%d %d %d\n", r, g, b);
    return n < 0 ? 0 : size_t(n);
}

Image Decode(IReader& reader) {
    const int64_t size = reader.size();
    if (size > MaxStreamSize) return {};
    const int64_t count = std::max<int64_t>(0, size - std::max<int64_t>(0, reader.getPos()));
    std::string bytes(size_t(count), '\0');
    if (reader.read(bytes.data(), count) != count) {
        imageImpl::LogFileCut(u"ppmIO::Decode()");
        return {};
    }
    MemorySource src(bytes.data(), bytes.size());
    return Parse(src, u"ppmIO::Decode()");
}

Image DecodeFile(const FilePath& path) {
    if (IsResourcePath(path)) {
        const auto bytes = FindEmbeddedResource(path);
        if (!bytes) return {};
        MemorySource src(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        return Parse(src, u"ppmIO::DecodeFile()");
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(FileSystem::ToNative(path).c_str(), "r"));
    if (!file) return {};
    FileSource src(file.get());
    return Parse(src, u"ppmIO::DecodeFile()");
}

bool Encode(const Image& image, IWriter& writer) {
    if (!writer.isOpened()) return false;
    const std::string header = BuildHeader(image.width(), image.height()).narrow();
    if (writer.write(header.data(), uint32_t(header.size())) != header.size()) return false;
    std::string row;
    char line[64];
    for (uint32_t y = 0; y < image.height(); ++y) {
        row.clear();
        const Color* src = &image(0, y);
        for (uint32_t x = 0; x < image.width(); ++x) row.append(line, FormatLine(line, src[x].r, src[x].g, src[x].b));
        if (writer.write(row.data(), uint32_t(row.size())) != row.size()) return false;
    }
    return true;
}

}  // namespace pex::ppmIO
