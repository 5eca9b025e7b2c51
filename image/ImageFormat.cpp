// Format detection and the dispatch between files or streams and the codecs.

#include <algorithm>
#include <cstring>

#include "core/BinaryReader.hpp"
#include "core/FileSystem.hpp"
#include "core/FileSystemSave.hpp"
#include "core/Format.hpp"
#include "core/Logger.hpp"
#include "core/Resource.hpp"
#include "image/Codecs.hpp"

namespace pex::imageImpl {

namespace {

// Detection looks at this many bytes and never past them.
constexpr size_t HeaderWindow = 16;
using Header = uint8_t[HeaderWindow];

// Compares a signature with the peeked bytes from the offset on. A range that would run past the
// 16-byte window counts as no match, so nothing behind the buffer is read: offset 8 with 7 bytes
// ends at 15 and fits.
bool MatchBytesAt(const Header& header, size_t offset, const char* signature, size_t count) {
    if (offset + count > HeaderWindow) return false;
    // memcmp rather than a string compare, because some signatures contain zero bytes.
    return std::memcmp(header + offset, signature, count) == 0;
}

// The array size in the parameter includes the literal's terminator, so a signature of the wrong
// length does not compile.
bool MatchBytes3(const Header& header, const char (&signature)[4]) { return MatchBytesAt(header, 0, signature, 3); }

bool MatchBytes4At(const Header& header, size_t offset, const char (&signature)[5]) {
    return MatchBytesAt(header, offset, signature, 4);
}

bool MatchBytes7At(const Header& header, size_t offset, const char (&signature)[8]) {
    return MatchBytesAt(header, offset, signature, 7);
}

bool MatchBytes12(const Header& header, const char (&signature)[13]) { return MatchBytesAt(header, 0, signature, 12); }

// Compares the ASCII-lower-cased end of the path with a lower-case suffix.
bool EndsWithLowercase(const FilePath& path, StringView suffix) {
    // Without this check the unsigned subtraction below would wrap for a path shorter than the
    // suffix.
    if (path.size() < suffix.size()) return false;
    // For "a.TGA" and ".tga" this is 5 - 4 = 1, the index of the dot.
    const size_t start = path.size() - suffix.size();
    for (size_t i = 0; i < suffix.size(); ++i) {
        char16_t c = path[start + i];
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// The first bytes at the reader's position, which stays where it was.
bool PeekHeader(IReader& reader, Header& header) {
    // Fewer than 16 bytes count as a failure, here and in the fallback below.
    if (reader.supportsLookahead()) return reader.lookahead(header, int64_t(HeaderWindow)) == int64_t(HeaderWindow);
    const int64_t pos = reader.getPos();
    const int64_t got = reader.read(header, pos, int64_t(HeaderWindow));
    // Restored even after a short read, since the decoder that runs next has to start at the
    // signature.
    reader.setPos(pos);
    return got == int64_t(HeaderWindow);
}

// The format is not compared with the bytes here; a mismatch is left to the codec. Unknown gives
// the empty image.
Image DecodeAs(IReader& reader, ImageFormat format) {
    switch (format) {
        case ImageFormat::DDS: return ddsIO::Decode(reader);
        case ImageFormat::PNG: return pngIO::Decode(reader);
        case ImageFormat::JPEG: return jpegIO::Decode(reader);
        case ImageFormat::JPEG2000: return jp2IO::Decode(reader);
        case ImageFormat::BMP: return bmpIO::Decode(reader);
        case ImageFormat::WebP: return webpIO::Decode(reader);
        case ImageFormat::GIF: return gifIO::Decode(reader);
        case ImageFormat::TIFF: return tiffIO::Decode(reader);
        case ImageFormat::TGA: return tgaIO::Decode(reader);
        case ImageFormat::PPM: return ppmIO::Decode(reader);
        default: return {};
    }
}

}  // namespace

// Tells whether the remaining bytes hold the pixel data and logs the shortfall if not. A negative
// count is caught before the cast, which would turn it into a huge unsigned number; the message
// shows it as 0.
bool PixelDataFits(int64_t available, uint64_t needed, uint32_t width, uint32_t height, const char16_t* decoder) {
    if (available >= 0 && uint64_t(available) >= needed) return true;
    Logger::Write(LogLevel::fail, Format(decoder, u": ファイルが短すぎます。", width, u"x", height,
                                         u" の画素データには少なくとも ", needed, u" バイト必要ですが、残りは ",
                                         std::max<int64_t>(available, 0), u" バイトです。"));
    return false;
}

// Counts from the reader's current position, so the reader must already stand at the pixel data:
// size 1000 at position 54 leaves 946 bytes.
bool PixelDataFits(const IReader& reader, uint64_t needed, uint32_t width, uint32_t height, const char16_t* decoder) {
    return PixelDataFits(reader.size() - reader.getPos(), needed, width, height, decoder);
}

// Only logs; the caller still decides what to return.
void LogFileCut(const char16_t* decoder) {
    Logger::Write(LogLevel::fail, Format(decoder, u": ファイルが途中で切れています。"));
}

// Content signatures come first and the path's extension is a late fallback, so a PNG named
// "a.tga" is still a PNG. The reader's position is left unchanged.
ImageFormat DetectFormat(IReader& reader, const FilePath& path) {
    if (!reader.isOpened()) return ImageFormat::Unknown;
    Header h{};
    // Input shorter than 16 bytes is Unknown, whatever its signature or extension.
    if (!PeekHeader(reader, h)) return ImageFormat::Unknown;

    if (MatchBytes4At(h, 0, "DDS ")) return ImageFormat::DDS;
    if (MatchBytes4At(h, 0, "\x89PNG") && MatchBytes4At(h, 4, "\r\n\x1A\n")) return ImageFormat::PNG;
    // Bytes 4 and 5 hold the segment length, which varies, so they are skipped.
    if ((MatchBytes4At(h, 0, "\xFF\xD8\xFF\xE0") && MatchBytes4At(h, 6, "JFIF")) ||
        (MatchBytes4At(h, 0, "\xFF\xD8\xFF\xE1") && MatchBytes4At(h, 6, "Exif")))
        return ImageFormat::JPEG;
    // The whole JP2 signature box: its length 12, its type and four fixed bytes. A bare codestream
    // without the box does not match.
    if (MatchBytes12(h, "\x00\x00\x00\x0CjP  \r\n\x87\n")) return ImageFormat::JPEG2000;
    if (h[0] == 'B' && h[1] == 'M') return ImageFormat::BMP;
    // Bytes 4 to 7 are the RIFF size and are skipped. The match stops at byte 14 because the next
    // one differs between the VP8 chunk types.
    if (MatchBytes4At(h, 0, "RIFF") && MatchBytes7At(h, 8, "WEBPVP8")) return ImageFormat::WebP;
    if (MatchBytes3(h, "GIF")) return ImageFormat::GIF;
    // Little-endian and big-endian TIFF: the number 42, which is '*', follows in the matching byte
    // order.
    if (MatchBytes4At(h, 0, "II*\x00") || MatchBytes4At(h, 0, "MM\x00*")) return ImageFormat::TIFF;
    if (EndsWithLowercase(path, u".ppm") || (h[0] == 'P' && h[1] == '3')) return ImageFormat::PPM;
    // Decided by the name alone, so it comes after every test of the bytes.
    if (EndsWithLowercase(path, u".tga")) return ImageFormat::TGA;
    return ImageFormat::Unknown;
}

// Judges the name alone, without opening anything.
ImageFormat FormatFromExtension(const FilePath& path) {
    const String ext = FileSystem::Extension(path);
    if (ext == u"dds") return ImageFormat::DDS;
    if (ext == u"png") return ImageFormat::PNG;
    if (ext == u"jpg" || ext == u"jpeg") return ImageFormat::JPEG;
    if (ext == u"jp2") return ImageFormat::JPEG2000;
    if (ext == u"bmp") return ImageFormat::BMP;
    if (ext == u"webp") return ImageFormat::WebP;
    if (ext == u"gif") return ImageFormat::GIF;
    if (ext == u"tif" || ext == u"tiff") return ImageFormat::TIFF;
    if (ext == u"tga") return ImageFormat::TGA;
    if (ext == u"ppm") return ImageFormat::PPM;
    return ImageFormat::Unknown;
}

Image Decode(IReader& reader, ImageFormat format) {
    if (!reader.isOpened()) return {};
    // With no path the extension tests cannot match, so a TGA stream must be named by the caller,
    // and PPM is found only by its "P3".
    if (format == ImageFormat::Unknown) format = DetectFormat(reader, FilePath());
    return DecodeAs(reader, format);
}

Image Load(const FilePath& path) {
    BinaryReader reader(path);
    if (!reader.isOpened()) {
        Logger::Write(LogLevel::fail, u"imageImpl::Load() : ファイル\"" + path + u"\" を開けませんでした。");
        return {};
    }
    // Detection leaves the position at the start, so the reader can go straight to the codec.
    const ImageFormat format = DetectFormat(reader, path);
    if (format == ImageFormat::PPM && !IsResourcePath(path.view())) {
        // The PPM reader scans the file by its name.
        reader.close();
        return ppmIO::DecodeFile(path);
    }
    // An embedded PPM has no file to scan and is read from its bytes.
    return DecodeAs(reader, format);
}

// The format must be a concrete one: Unknown returns false before any file is opened. Formats with
// a stream encoder go through SaveFile.
bool Save(const Image& image, ImageFormat format, const FilePath& path) {
    switch (format) {
        case ImageFormat::DDS:
            return FileSystem::SaveFile(path, [&](IWriter& w) { return ddsIO::Encode(image, w, DDSEncoding(0)); });
        case ImageFormat::PNG:
            return FileSystem::SaveFile(path, [&](IWriter& w) { return pngIO::Encode(image, w, 0xF8); });
        case ImageFormat::JPEG:
            return FileSystem::SaveFile(path, [&](IWriter& w) { return jpegIO::Encode(image, w, 90); });
        case ImageFormat::JPEG2000:
            // The 10.0 becomes OpenJPEG's rate for the single quality layer, a compression ratio
            // of about 10 to 1, so this save is lossy.
            return FileSystem::SaveFile(path, [&](IWriter& w) { return jp2IO::Encode(image, w, 10.0); });
        case ImageFormat::BMP:
            return FileSystem::SaveFile(path, [&](IWriter& w) { return bmpIO::Encode(image, w); });
        case ImageFormat::WebP:
            return FileSystem::SaveFile(path, [&](IWriter& w) { return webpIO::Encode(image, w, 95.0f, 1); });
        case ImageFormat::TGA:
            return FileSystem::SaveFile(path, [&](IWriter& w) { return tgaIO::Encode(image, w); });
        case ImageFormat::PPM:
            return FileSystem::SaveFile(path, [&](IWriter& w) { return ppmIO::Encode(image, w); });
        case ImageFormat::GIF:
            // The file savers below open files by name: a resource path is not one.
            if (IsResourcePath(path.view())) return false;
            return gifIO::Save(image, path, true);
        case ImageFormat::TIFF:
            // Refused for the same reason as GIF: this saver also takes a file name.
            if (IsResourcePath(path.view())) return false;
            return tiffIO::Save(image, path);
        default:
            return false;
    }
}

}  // namespace pex::imageImpl
