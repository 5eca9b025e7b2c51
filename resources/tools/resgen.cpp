// Build-time generator of the engine's embedded data. Runs on the build host.
//
//   resgen catalogue IN.txt OUT        UTF-8 lines -> UTF-16LE with BOM, CR LF between lines
//   resgen circle SIZE OUT.png         white disc inscribed in the square, antialiased rim
//   resgen boxshadow SIZE OUT.png      white, alpha falling radially from 255 at the centre to 0
//   resgen splash OUT.png              the start-up splash picture (RGBA with real alpha)
//   resgen icon OUT.png                the 32 x 32 window icon
//   resgen pxaf OUT NAME=FILE...       engine archive of the given members, index sorted by name
//
// Every output is written to OUT.tmp and renamed, so an interrupted build never
// leaves a half-written file behind.

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

bool ReadFile(const std::string& path, Bytes& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

bool WriteFileAtomically(const std::string& path, const Bytes& data) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        f.close();
        if (!f) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// UTF-8 -> UTF-16 code units (the catalogue source is valid UTF-8).
std::u16string Utf8ToUtf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = uint8_t(s[i]);
        uint32_t cp;
        int len;
        if (b < 0x80) cp = b, len = 1;
        else if (b >= 0xF0) cp = b & 7, len = 4;
        else if (b >= 0xE0) cp = b & 15, len = 3;
        else cp = b & 31, len = 2;
        for (int k = 1; k < len && i + size_t(k) < s.size(); ++k) cp = (cp << 6) | (uint8_t(s[i + size_t(k)]) & 63);
        i += size_t(len);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 | (cp >> 10)));
            out.push_back(char16_t(0xDC00 | (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

int Catalogue(const std::string& in, const std::string& out) {
    Bytes src;
    if (!ReadFile(in, src)) return std::cerr << "resgen: cannot read " << in << "\n", 1;
    std::string text(src.begin(), src.end());
    std::vector<std::string> lines;
    std::istringstream ss(text);
    for (std::string line; std::getline(ss, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    std::u16string all;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) all += u"\r\n";
        all += Utf8ToUtf16(lines[i]);
    }
    Bytes data{0xFF, 0xFE};
    for (char16_t c : all) {
        data.push_back(uint8_t(c & 0xFF));
        data.push_back(uint8_t(c >> 8));
    }
    return WriteFileAtomically(out, data) ? 0 : 1;
}

void PngWriteCallback(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

bool EncodePng(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, Bytes& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, PngWriteCallback, nullptr);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(&rgba[size_t(y) * w * 4]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

uint8_t ToByte(double v) { return uint8_t(std::clamp(std::lround(v * 255.0), 0L, 255L)); }

int WritePng(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, const std::string& out) {
    Bytes png;
    if (!EncodePng(rgba, w, h, png)) return std::cerr << "resgen: PNG encoding failed\n", 1;
    return WriteFileAtomically(out, png) ? 0 : 1;
}

int Circle(uint32_t size, const std::string& out) {
    std::vector<uint8_t> px(size_t(size) * size * 4, 255);
    const double c = size / 2.0;
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            const double r = std::hypot(x + 0.5 - c, y + 0.5 - c);
            px[(size_t(y) * size + x) * 4 + 3] = ToByte(std::clamp(c - r + 0.5, 0.0, 1.0));
        }
    return WritePng(px, size, size, out);
}

// The shadow's alpha along a radius, every sixteenth of the way from the
// border of the inscribed circle (0) to the centre (255).
constexpr double kShadowProfile[17] = {0, 4, 9, 16, 24, 33, 45, 58, 74, 91, 111, 132, 155, 179, 205, 232, 255};

// The profile at t (0 at the border, 1 at the centre): a monotone cubic
// through the samples, so each sample is met exactly and the falloff neither
// overshoots nor ripples between them.
double ShadowProfile(double t) {
    const double s = std::clamp(t, 0.0, 1.0) * 16.0;
    const int k = std::min(int(s), 15);
    const double u = s - k;
    const auto secant = [](int i) { return kShadowProfile[i + 1] - kShadowProfile[i]; };
    const auto tangent = [&](int i) {
        if (i == 0) return secant(0);
        if (i == 16) return secant(15);
        const double a = secant(i - 1), b = secant(i);
        return a * b <= 0 ? 0.0 : 2 * a * b / (a + b);
    };
    const double u2 = u * u, u3 = u2 * u;
    return (2 * u3 - 3 * u2 + 1) * kShadowProfile[k] + (u3 - 2 * u2 + u) * tangent(k) +
           (3 * u2 - 2 * u3) * kShadowProfile[k + 1] + (u3 - u2) * tangent(k + 1);
}

int BoxShadow(uint32_t size, const std::string& out) {
    std::vector<uint8_t> px(size_t(size) * size * 4, 255);
    // The centre is a pixel, (size / 2, size / 2), so the middle row and
    // column run from the border to the full alpha.
    const double c = size / 2.0;
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            const double r = std::hypot(x - c, y - c);
            px[(size_t(y) * size + x) * 4 + 3] = ToByte(ShadowProfile(1.0 - r / c) / 255.0);
        }
    return WritePng(px, size, size, out);
}

// The splash: a soft-edged rounded panel with the demo's four colours as a
// quartered disc, on a fully transparent background.
int Splash(const std::string& out) {
    const uint32_t w = 480, h = 240;
    std::vector<uint8_t> px(size_t(w) * h * 4, 0);
    const double radius = 28, cx = 120, cy = 120, disc = 72;
    const double colours[4][3] = {{0.86, 0.20, 0.18}, {0.20, 0.66, 0.30}, {0.95, 0.80, 0.15}, {0.18, 0.40, 0.85}};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double fx = x + 0.5, fy = y + 0.5;
            // Signed distance to the rounded panel.
            const double qx = std::max(std::abs(fx - w / 2.0) - (w / 2.0 - radius), 0.0);
            const double qy = std::max(std::abs(fy - h / 2.0) - (h / 2.0 - radius), 0.0);
            const double panel = std::clamp(radius - std::hypot(qx, qy) + 0.5, 0.0, 1.0);
            double r = 0.12 + 0.10 * fy / h, g = r, b = 0.16 + 0.12 * fy / h, a = panel * 0.92;
            const double d = std::hypot(fx - cx, fy - cy);
            const double cover = std::clamp(disc - d + 0.5, 0.0, 1.0);
            if (cover > 0) {
                const int q = (fx >= cx ? 1 : 0) + (fy >= cy ? 2 : 0);
                const double* col = colours[q == 0 ? 0 : q == 1 ? 1 : q == 3 ? 2 : 3];
                r = r * (1 - cover) + col[0] * cover;
                g = g * (1 - cover) + col[1] * cover;
                b = b * (1 - cover) + col[2] * cover;
            }
            // Stripes on the right: a simple wordmark block.
            if (fx > 230 && fx < 440 && fy > 96 && fy < 144 && int(fx - 230) % 30 < 20) r = g = b = 0.92;
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = ToByte(r), p[1] = ToByte(g), p[2] = ToByte(b), p[3] = ToByte(a);
        }
    return WritePng(px, w, h, out);
}

// The window icon: the quartered four-colour disc on transparency.
int Icon(const std::string& out) {
    const uint32_t size = 32;
    std::vector<uint8_t> px(size_t(size) * size * 4, 0);
    const double colours[4][3] = {{0.86, 0.20, 0.18}, {0.20, 0.66, 0.30}, {0.18, 0.40, 0.85}, {0.95, 0.80, 0.15}};
    const double c = size / 2.0;
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            const double fx = x + 0.5, fy = y + 0.5;
            const double cover = std::clamp(c - 1 - std::hypot(fx - c, fy - c) + 0.5, 0.0, 1.0);
            const double* col = colours[(fx >= c ? 1 : 0) + (fy >= c ? 2 : 0)];
            uint8_t* p = &px[(size_t(y) * size + x) * 4];
            p[0] = ToByte(col[0]), p[1] = ToByte(col[1]), p[2] = ToByte(col[2]), p[3] = ToByte(cover);
        }
    return WritePng(px, size, size, out);
}

void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutU64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

int Pxaf(const std::string& out, int argc, char** argv) {
    std::vector<std::pair<std::string, Bytes>> members;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == std::string::npos) return std::cerr << "resgen: member must be NAME=FILE: " << arg << "\n", 1;
        Bytes data;
        if (!ReadFile(arg.substr(eq + 1), data)) return std::cerr << "resgen: cannot read " << arg << "\n", 1;
        members.emplace_back(arg.substr(0, eq), std::move(data));
    }
    std::sort(members.begin(), members.end(), [](auto& a, auto& b) { return a.first < b.first; });
    uint64_t indexSize = 24;
    for (auto& m : members) indexSize += 24 + 2 * Utf8ToUtf16(m.first).size();
    Bytes data{'P', 'X', 'A', 'F'};
    PutU32(data, 0);
    PutU32(data, uint32_t(members.size()));
    data.resize(data.size() + 12, 0);
    uint64_t offset = indexSize;
    for (auto& m : members) {
        const std::u16string name = Utf8ToUtf16(m.first);
        PutU32(data, 0);
        PutU32(data, uint32_t(name.size()));
        PutU64(data, m.second.size());
        PutU64(data, offset);
        for (char16_t c : name) data.push_back(uint8_t(c & 0xFF)), data.push_back(uint8_t(c >> 8));
        offset += m.second.size();
    }
    for (auto& m : members) data.insert(data.end(), m.second.begin(), m.second.end());
    return WriteFileAtomically(out, data) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "catalogue" && argc == 4) return Catalogue(argv[2], argv[3]);
    if (cmd == "circle" && argc == 4) return Circle(uint32_t(std::stoul(argv[2])), argv[3]);
    if (cmd == "boxshadow" && argc == 4) return BoxShadow(uint32_t(std::stoul(argv[2])), argv[3]);
    if (cmd == "splash" && argc == 3) return Splash(argv[2]);
    if (cmd == "icon" && argc == 3) return Icon(argv[2]);
    if (cmd == "pxaf" && argc >= 3) return Pxaf(argv[2], argc - 3, argv + 3);
    std::cerr << "usage: resgen catalogue|circle|boxshadow|splash|icon|pxaf ...\n";
    return 2;
}
