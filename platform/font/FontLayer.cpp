/*
 * Keeps one process-wide list of font faces, registered from files or from copied memory, and
 * opens them through FreeType to measure and rasterise glyphs the way GDI does. Adding a font runs
 * ReadFaces, which makes one entry per face with its lowercased names; CreateFont asks the hook
 * first, then lets FindEntry choose an entry and wraps the opened face in a FreeTypeFace. A single
 * non-recursive mutex guards the list, the hook, the FreeType library and the glyph slots of open
 * faces, so the helpers expect it to be held already. Faces that are open keep working after their
 * entry is removed.
 */
#include "platform/font/FontLayer.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_STROKER_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/CharacterSet.hpp"
#include "core/FileSystem.hpp"

namespace pex::font {

namespace {

// One registered face: a file (path) or shared font data, and a face index.
struct Entry {
    uint64_t registration = 0;  // the MemoryFont, or 0 for files
    std::string path;           // native path of a file
    String filePath;            // as the engine gave it
    String fileName;            // lowercased file name
    // Null for files. Shared with the faces opened from it, because FreeType reads the bytes in
    // place and doesn't copy them.
    std::shared_ptr<const std::vector<uint8_t>> data;
    // Index 0 also marks where a registration starts in the list, which RemoveFontFile relies on.
    FT_Long index = 0;
    String family;                // as FreeType reports it
    std::vector<String> names;  // lowercased
};

// The engine's face names, by the file each is shipped in; the names inside
// those files are not these.
struct Alias {
    const char16_t* name;
    const char16_t* fileName;
};
// Names and file names must be written in lower case here, since they are compared with lowercased
// text.
constexpr Alias kAliases[] = {
    {u"umeplus p gothic", u"umeplus-p-gothic.ttf"}, {u"m+ 1p thin", u"mplus-1p-thin.ttf"},
    {u"m+ 1p light", u"mplus-1p-light.ttf"},         {u"m+ 1p regular", u"mplus-1p-regular.ttf"},
    {u"m+ 1p medium", u"mplus-1p-medium.ttf"},       {u"m+ 1p bold", u"mplus-1p-bold.ttf"},
    {u"m+ 1p heavy", u"mplus-1p-heavy.ttf"},         {u"m+ 1p black", u"mplus-1p-black.ttf"},
    {u"meiryo", u"umeplus-p-gothic.ttf"},            {u"メイリオ", u"umeplus-p-gothic.ttf"},
};
// The face taken for a name nothing else matches, when it is registered.
constexpr const char16_t* kFallbackFile = u"umeplus-p-gothic.ttf";

struct Layer {
    std::mutex mutex;
    FT_Library library = nullptr;
    // Remembers a failed start of FreeType so that later calls don't try again.
    bool libraryFailed = false;
    std::vector<Entry> entries;
    // Starts at 1 because 0 means "no memory font".
    uint64_t nextRegistration = 1;
    FontSeam::CreateHook hook;

    // Callers hold the mutex.
    FT_Library lib() {
        if (!library && !libraryFailed && FT_Init_FreeType(&library) != 0) {
            library = nullptr;
            libraryFailed = true;
        }
        return library;
    }
};

Layer& TheLayer() {
    // Never destroyed: faces may still be released during exit.
    static Layer* layer = new Layer();
    return *layer;
}

String Lower(const String& s) { return s.lowercased(); }

String FromUTF16BE(const FT_Byte* p, FT_UInt length) {
    String s;
    // Names in the font are big-endian: the bytes 30 E1 become U+30E1. An odd last byte is
    // ignored.
    for (FT_UInt i = 0; i + 1 < length; i += 2) s.push_back(char16_t((p[i] << 8) | p[i + 1]));
    return s;
}

FT_Error OpenFace(FT_Library lib, const Entry& e, FT_Long index, FT_Face* face) {
    // The memory must outlive the face, so whoever keeps the face must keep `data` too.
    if (e.data) return FT_New_Memory_Face(lib, e.data->data(), FT_Long(e.data->size()), index, face);
    return FT_New_Face(lib, e.path.c_str(), index, face);
}

// Reads the names of every face of a file or of data into entries; false when
// the first face cannot be opened.
bool ReadFaces(FT_Library lib, Entry proto, std::vector<Entry>* out) {
    FT_Face face = nullptr;
    if (OpenFace(lib, proto, 0, &face) != 0) return false;
    // The count comes from face 0, which stays open and is used in the first round of the loop.
    const FT_Long count = std::max<FT_Long>(1, face->num_faces);
    for (FT_Long i = 0; i < count; ++i) {
        // A later face that can't be opened is skipped; the others are still registered.
        if (i > 0 && OpenFace(lib, proto, i, &face) != 0) continue;
        Entry e = proto;
        e.index = i;
        e.family = CharacterSet::FromUTF8(face->family_name ? face->family_name : "");
        if (!e.family.empty()) e.names.push_back(Lower(e.family));
        const FT_UInt nameCount = FT_Get_Sfnt_Name_Count(face);
        for (FT_UInt n = 0; n < nameCount; ++n) {
            FT_SfntName name;
            if (FT_Get_Sfnt_Name(face, n, &name) != 0) continue;
            if (name.platform_id != TT_PLATFORM_MICROSOFT) continue;
            // Family, full and typographic family names all count, in every language the font
            // lists, so a request may use whichever it knows.
            if (name.name_id != TT_NAME_ID_FONT_FAMILY && name.name_id != TT_NAME_ID_FULL_NAME &&
                name.name_id != TT_NAME_ID_TYPOGRAPHIC_FAMILY)
                continue;
            String text = Lower(FromUTF16BE(name.string, name.string_len));
            if (!text.empty() && std::find(e.names.begin(), e.names.end(), text) == e.names.end())
                e.names.push_back(std::move(text));
        }
        FT_Done_Face(face);
        face = nullptr;
        out->push_back(std::move(e));
    }
    return !out->empty();
}

// Picks the entry for a face name: a name from inside a font wins, then the alias table, then the
// fallback file, then the first entry. Null only when nothing is registered. The pointer goes into
// `entries`, so it holds only while the mutex is held.
const Entry* FindEntry(const Layer& layer, StringView faceName) {
    const String key = Lower(String(faceName));
    for (const Entry& e : layer.entries)
        if (std::find(e.names.begin(), e.names.end(), key) != e.names.end()) return &e;
    const auto byFile = [&](StringView file) -> const Entry* {
        for (const Entry& e : layer.entries)
            if (e.fileName == file) return &e;
        return nullptr;
    };
    // An alias whose file isn't registered falls through to the fallback. "Meiryo" thus finds
    // umeplus-p-gothic.ttf unless a registered font carries that name itself.
    for (const Alias& a : kAliases)
        if (key == a.name)
            if (const Entry* e = byFile(a.fileName)) return e;
    if (const Entry* e = byFile(kFallbackFile)) return e;
    return layer.entries.empty() ? nullptr : &layer.entries.front();
}

// Rounds 26.6 fixed point to whole pixels, halves upwards: 95 gives 1, 96 (1.5 pixels) gives 2.
int32_t Round26(FT_Pos v) { return int32_t((v + 32) >> 6); }

// A face opened at one size, with bold and slant added when the font lacks them. It owns the
// FT_Face. Size and metrics are set once in the constructor, which runs with the layer's mutex
// held and so must not lock it.
class FreeTypeFace final : public Face {
public:
    FreeTypeFace(FT_Face face, std::shared_ptr<const std::vector<uint8_t>> data, const LogFont& request)
        : face_(face), data_(std::move(data)) {
        setup(request);
    }
    ~FreeTypeFace() override {
        // The last reference must not be dropped while the same thread holds this mutex. `data_`
        // is freed after this body, so the bytes are still there when the face closes.
        std::lock_guard lock(TheLayer().mutex);
        FT_Done_Face(face_);
    }

    bool ok() const { return ok_; }

    bool textMetrics(TextMetrics* out) override {
        // Needs no lock: the metrics don't change after construction.
        if (!out || !ok_) return false;
        *out = metrics_;
        return true;
    }

    // Works in two calls like its GDI counterpart: without a buffer it returns the bytes needed,
    // with one it fills it. Returns 0 for a glyph without ink and kGdiError on failure. `gm` is
    // filled before the buffer is checked, so the first call already gives the metrics.
    uint32_t glyphOutline(char16_t c, uint32_t format, GlyphMetrics* gm, uint32_t bufferSize, void* buffer) override {
        if (format != Format::Bitmap && format != Format::Gray2 && format != Format::Gray4 && format != Format::Gray8)
            return kGdiError;
        std::lock_guard lock(TheLayer().mutex);
        const bool mono = format == Format::Bitmap;
        // The hinting target has to match the render mode used below, or the outline would be
        // fitted to the wrong kind of pixels.
        if (!load(c, mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL)) return kGdiError;
        FT_GlyphSlot slot = face_->glyph;
        GlyphMetrics m;
        m.cellIncX = int16_t(Round26(slot->advance.x));
        // A space has no points but still has an advance, which must reach the caller.
        if (slot->outline.n_points == 0) return blank(m, gm);
        if (FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return kGdiError;
        const FT_Bitmap& bmp = slot->bitmap;
        if (bmp.width == 0 || bmp.rows == 0) return blank(m, gm);
        m.blackBoxX = bmp.width;
        m.blackBoxY = bmp.rows;
        m.originX = slot->bitmap_left;
        m.originY = slot->bitmap_top;
        if (gm) *gm = m;
        const uint32_t pitch = RowPitch(bmp.width, format);
        const uint64_t size = uint64_t(pitch) * bmp.rows;
        // A size this large could be mistaken for the error code.
        if (size >= kGdiError) return kGdiError;
        if (!buffer || bufferSize == 0) return uint32_t(size);
        if (bufferSize < size) return kGdiError;
        auto* out = static_cast<uint8_t*>(buffer);
        // Clears the padding at the end of the rows, which the copy below doesn't write.
        std::memset(out, 0, size_t(size));
        // The highest value of a pixel, so each format has one shade more than this number.
        const uint32_t levels = format == Format::Gray8 ? 64 : format == Format::Gray4 ? 16 : 4;
        for (uint32_t y = 0; y < bmp.rows; ++y) {
            // FreeType's row length can differ from the 4-byte aligned one of the result, so rows
            // are copied singly.
            const uint8_t* src = bmp.buffer + ptrdiff_t(y) * bmp.pitch;
            uint8_t* dst = out + size_t(y) * pitch;
            if (mono) {
                std::memcpy(dst, src, (bmp.width + 7) / 8);
            } else {
                // Scales with rounding: for Gray8, a coverage of 128 out of 255 becomes (128 * 64
                // + 127) / 255 = 32.
                const uint32_t grays = bmp.num_grays > 1 ? bmp.num_grays - 1 : 255;
                for (uint32_t x = 0; x < bmp.width; ++x) dst[x] = uint8_t((src[x] * levels + grays / 2) / grays);
            }
        }
        return uint32_t(size);
    }

    // Draws a three-way mask: in each pixel one byte is 255, the first for background, the second
    // for the stroke, the third for the fill. Rows run top-down, and (x, y) is the top left of the
    // character cell. The background is written first, so it is there even when a later step
    // fails.
    bool strokeAndFillGlyph(char16_t c, int32_t x, int32_t y, int32_t penWidth, uint8_t* bits, int32_t width,
                            int32_t height, int32_t pitch) override {
        if (!bits || width <= 0 || height <= 0 || pitch < width * 3) return false;
        for (int32_t row = 0; row < height; ++row) {
            uint8_t* p = bits + size_t(row) * pitch;
            for (int32_t col = 0; col < width; ++col) {
                p[col * 3] = 255;
                p[col * 3 + 1] = 0;
                p[col * 3 + 2] = 0;
            }
        }
        std::lock_guard lock(TheLayer().mutex);
        FT_Library lib = TheLayer().lib();
        if (!lib || !load(c, FT_LOAD_TARGET_NORMAL)) return false;
        // This is the outline in the glyph slot itself; moving it is fine because each call loads
        // the glyph anew. With height 32, y 2 and ascent 20 the baseline lands 32 - 22 = 10 pixels
        // above the bottom edge.
        FT_Outline& outline = face_->glyph->outline;
        if (outline.n_points == 0) return true;
        // Outline coordinates run up from the bottom row of the bitmap.
        FT_Outline_Translate(&outline, FT_Pos(x) * 64, FT_Pos(height - (y + metrics_.ascent)) * 64);
        // Both start at zero, as coverage() only adds ink.
        std::vector<uint8_t> fill(size_t(width) * height), stroke(size_t(width) * height);
        if (!coverage(lib, outline, width, height, fill.data())) return false;

        FT_Stroker stroker = nullptr;
        if (FT_Stroker_New(lib, &stroker) != 0) return false;
        // The stroker takes a radius in 1/64 pixel, so a pen of width 4 gives 128, two pixels on
        // each side of the outline. Widths below 1 count as 1.
        FT_Stroker_Set(stroker, FT_Fixed(std::max(1, penWidth)) * 32, FT_STROKER_LINECAP_ROUND,
                       FT_STROKER_LINEJOIN_ROUND, 0);
        bool ok = false;
        FT_UInt points = 0, contours = 0;
        FT_Outline stroked{};
        if (FT_Stroker_ParseOutline(stroker, &outline, false) == 0 &&
            FT_Stroker_GetCounts(stroker, &points, &contours) == 0 &&
            FT_Outline_New(lib, points, FT_Int(contours), &stroked) == 0) {
            // Export appends after the points already counted. FT_Outline_New set the counts to
            // the full capacity, so they go back to 0 first.
            stroked.n_points = 0;
            stroked.n_contours = 0;
            FT_Stroker_Export(stroker, &stroked);
            ok = coverage(lib, stroked, width, height, stroke.data());
            FT_Outline_Done(lib, &stroked);
        }
        FT_Stroker_Done(stroker);
        if (!ok) return false;
        for (int32_t row = 0; row < height; ++row) {
            uint8_t* p = bits + size_t(row) * pitch;
            for (int32_t col = 0; col < width; ++col) {
                const size_t i = size_t(row) * width + col;
                // The stroke is tested first, so its inner half covers the edge of the fill. Half
                // coverage or more counts as ink.
                if (stroke[i] >= 128) {
                    p[col * 3] = 0, p[col * 3 + 1] = 255, p[col * 3 + 2] = 0;
                } else if (fill[i] >= 128) {
                    p[col * 3] = 0, p[col * 3 + 1] = 0, p[col * 3 + 2] = 255;
                }
            }
        }
        return true;
    }

private:
    // Turns the requested height into a FreeType size and works out the metrics. As in GDI, a
    // positive height is that of the cell (ascent plus descent), a negative one that of the em,
    // and 0 takes a default em of 16 pixels. Returning early leaves `ok_` false, and CreateFont
    // then gives no face.
    void setup(const LogFont& request) {
        const FT_Long upem = face_->units_per_EM ? face_->units_per_EM : 1000;
        int64_t asc = 0, desc = 0;
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
        // FreeType marks a missing OS/2 table with version 0xFFFF. The Windows ascent and descent
        // come first as GDI builds its cell from them; the other sources follow in turn.
        if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
            asc = os2->usWinAscent;
            desc = os2->usWinDescent;
        } else if (const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face_, FT_SFNT_HHEA));
                   hhea && hhea->Ascender - hhea->Descender > 0) {
            asc = hhea->Ascender;
            // Below the baseline this value is negative, while `desc` is a positive distance.
            desc = -hhea->Descender;
        } else if (face_->ascender - face_->descender > 0) {
            asc = face_->ascender;
            desc = -face_->descender;
        } else {
            asc = upem * 4 / 5;
            desc = upem - asc;
        }
        // Positive in every branch above, so the divisions below can't hit zero.
        const int64_t cell = asc + desc;
        int64_t cellHeight;
        int64_t ppem26;  // pixels per em, 26.6
        if (request.height > 0) {
            cellHeight = request.height;
            // Height 24 with 2048 units per em and a cell of 2400 units gives 1311, about 20.5
            // pixels per em.
            ppem26 = (cellHeight * upem * 64 + cell / 2) / cell;
        } else {
            const int64_t em = request.height < 0 ? -int64_t(request.height) : 16;
            ppem26 = em * 64;
            // Height -16 with 1000 units per em and a cell of 1200 units gives a cell of 19
            // pixels.
            cellHeight = (em * cell + upem / 2) / upem;
        }
        // At 72 dpi one point is one pixel, so the size can be passed as pixels.
        if (ppem26 < 1 || FT_Set_Char_Size(face_, 0, FT_F26Dot6(ppem26), 72, 72) != 0) return;
        metrics_.height = int32_t(cellHeight);
        metrics_.ascent = int32_t((asc * cellHeight + cell / 2) / cell);
        // Taken as the remainder, so that ascent and descent add up to the height exactly despite
        // rounding.
        metrics_.descent = metrics_.height - metrics_.ascent;
        metrics_.internalLeading = int32_t(cellHeight - (ppem26 + 32) / 64);
        metrics_.externalLeading = 0;
        const int64_t avg = os2 && os2->version != 0xFFFF ? os2->xAvgCharWidth : face_->max_advance_width / 2;
        metrics_.aveCharWidth = int32_t((avg * ppem26 / upem + 32) / 64);
        metrics_.maxCharWidth = int32_t((int64_t(face_->max_advance_width) * ppem26 / upem + 32) / 64);
        // Some bold fonts show it only in their weight class, so either sign is enough to prevent
        // bold being added twice.
        const bool faceBold = (face_->style_flags & FT_STYLE_FLAG_BOLD) || (os2 && os2->usWeightClass >= 600);
        const bool faceItalic = (face_->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
        // Synthesised bold widens the ink and the advance by one pixel.
        emboldenBy_ = request.weight >= 600 && !faceBold ? 64 : 0;
        shear_ = request.italic && !faceItalic;
        metrics_.weight = request.weight >= 600 || faceBold ? 700 : 400;
        metrics_.italic = request.italic || faceItalic ? 1 : 0;
        ok_ = true;
    }

    // Loads the glyph of c (hinted) and applies the synthesised styles.
    // Callers hold the layer's mutex.
    bool load(char16_t c, FT_Int32 target) {
        if (!ok_) return false;
        // A character the font lacks gives index 0, and the font's "missing glyph" shape is
        // loaded.
        const FT_UInt index = FT_Get_Char_Index(face_, FT_ULong(c));
        // Embedded bitmaps are refused because the added styles and the stroker need an outline.
        if (FT_Load_Glyph(face_, index, FT_LOAD_NO_BITMAP | target) != 0) return false;
        FT_GlyphSlot slot = face_->glyph;
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
        if (slot->outline.n_points > 0) {
            if (emboldenBy_) FT_Outline_EmboldenXY(&slot->outline, emboldenBy_, 0);
            if (shear_) {
                // Shifts x by 0x366A / 0x10000, about 0.21 of the height above the baseline, a
                // slant of 12 degrees: a point 10 pixels up moves about 2 pixels right.
                const FT_Matrix m{0x10000, 0x0366A, 0, 0x10000};
                FT_Outline_Transform(&slot->outline, &m);
            }
        }
        // Outside the test for points, so that a space widens along with the letters.
        if (emboldenBy_) slot->advance.x += emboldenBy_;
        return true;
    }

    // Reports a glyph without ink as a 1 x 1 box, with its advance kept; the 0 returned means
    // there are no bytes to fetch.
    static uint32_t blank(GlyphMetrics m, GlyphMetrics* gm) {
        m.blackBoxX = m.blackBoxY = 1;
        m.originX = m.originY = 0;
        if (gm) *gm = m;
        return 0;
    }

    static bool coverage(FT_Library lib, const FT_Outline& outline, int32_t width, int32_t height, uint8_t* out) {
        FT_Bitmap bmp{};
        bmp.width = unsigned(width);
        bmp.rows = unsigned(height);
        // A positive pitch makes the first row in memory the top one.
        bmp.pitch = width;
        bmp.buffer = out;
        bmp.num_grays = 256;
        bmp.pixel_mode = FT_PIXEL_MODE_GRAY;
        FT_Outline copy = outline;
        // The stroker's contours overlap, and the even-odd rule would leave holes there. Only the
        // copy's flags change; its points are still the caller's.
        copy.flags &= ~FT_OUTLINE_EVEN_ODD_FILL;
        return FT_Outline_Get_Bitmap(lib, &copy, &bmp) == 0;
    }

    FT_Face face_;
    // Keeps the font bytes alive for `face_`, even after RemoveFontMemory.
    std::shared_ptr<const std::vector<uint8_t>> data_;
    TextMetrics metrics_;
    FT_Pos emboldenBy_ = 0;
    bool shear_ = false;
    bool ok_ = false;
};

}  // namespace

uint32_t RowPitch(uint32_t width, uint32_t format) {
    // One bit per pixel, rounded up to 32 bits: width 33 takes 8 bytes. The gray formats use one
    // byte per pixel, so the same width takes 36.
    if (format == Format::Bitmap) return (width + 31) / 32 * 4;
    return (width + 3) & ~3u;
}

// Returns the number of faces added, 0 on failure. Adding a file again makes a second
// registration, which needs its own removal.
int32_t AddFontFile(const FilePath& path) {
    if (path.empty() || FileSystem::IsResource(path)) return 0;
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    FT_Library lib = layer.lib();
    if (!lib) return 0;
    Entry proto;
    proto.path = FileSystem::ToNative(path);
    // A NUL inside the path would cut it short in c_str() and open a different file.
    if (proto.path.empty() || proto.path.find('\0') != std::string::npos) return 0;
    proto.filePath = path;
    proto.fileName = Lower(FileSystem::FileName(path));
    std::vector<Entry> faces;
    if (!ReadFaces(lib, std::move(proto), &faces)) return 0;
    const int32_t count = int32_t(faces.size());
    for (Entry& e : faces) layer.entries.push_back(std::move(e));
    return count;
}

bool RemoveFontFile(const FilePath& path) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    // One registration: the faces of its first entry's file, taken together.
    auto first = std::find_if(layer.entries.begin(), layer.entries.end(),
                              [&](const Entry& e) { return !e.data && e.filePath == path; });
    if (first == layer.entries.end()) return false;
    // Stops at the next index 0, where another registration of the same file would start, so one
    // call undoes one add.
    auto end = first + 1;
    while (end != layer.entries.end() && !end->data && end->filePath == path && end->index != 0) ++end;
    layer.entries.erase(first, end);
    return true;
}

MemoryFont AddFontMemory(const void* data, size_t size, uint32_t* count, StringView fileName) {
    if (count) *count = 0;
    if (!data || size == 0) return 0;
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    FT_Library lib = layer.lib();
    if (!lib) return 0;
    Entry proto;
    // The bytes are copied, so the caller may free its own once this returns.
    auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(data),
                                                        static_cast<const uint8_t*>(data) + size);
    proto.data = std::move(bytes);
    proto.fileName = Lower(String(fileName));
    proto.registration = layer.nextRegistration;
    std::vector<Entry> faces;
    if (!ReadFaces(lib, std::move(proto), &faces)) return 0;
    ++layer.nextRegistration;
    if (count) *count = uint32_t(faces.size());
    for (Entry& e : faces) layer.entries.push_back(std::move(e));
    // All faces of one call share the number, so the last entry's stands for them all.
    return faces.empty() ? 0 : layer.entries.back().registration;
}

bool RemoveFontMemory(MemoryFont font) {
    if (font == 0) return false;
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    const size_t before = layer.entries.size();
    std::erase_if(layer.entries, [&](const Entry& e) { return e.data && e.registration == font; });
    return layer.entries.size() != before;
}

std::shared_ptr<Face> CreateFont(const LogFont& request) {
    Layer& layer = TheLayer();
    FontSeam::CreateHook hook;
    {
        std::lock_guard lock(layer.mutex);
        // Called after the lock is released, so the hook may itself use the functions here that
        // take the mutex. A null result from it falls back to the registered fonts.
        hook = layer.hook;
    }
    if (hook)
        if (auto face = hook(request)) return face;
    std::shared_ptr<FreeTypeFace> made;
    {
        std::lock_guard lock(layer.mutex);
        FT_Library lib = layer.lib();
        const Entry* e = lib ? FindEntry(layer, request.faceName) : nullptr;
        if (!e) return nullptr;
        FT_Face face = nullptr;
        if (OpenFace(lib, *e, e->index, &face) != 0) return nullptr;
        made = std::make_shared<FreeTypeFace>(face, e->data, request);
    }
    // Released outside the lock: the face takes it to close.
    if (!made->ok()) return nullptr;
    return made;
}

// Tells which font a name leads to without opening it, by the same search as CreateFont but
// without the hook. The file name is empty for memory fonts, and both parts are empty when nothing
// is registered.
ResolvedFace Resolve(StringView faceName) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    const Entry* e = FindEntry(layer, faceName);
    if (!e) return {};
    return {e->family, e->data ? String() : FileSystem::FileName(e->filePath)};
}

namespace FontSeam {
void SetCreateHook(CreateHook hook) {
    std::lock_guard lock(TheLayer().mutex);
    TheLayer().hook = std::move(hook);
}
}  // namespace FontSeam

}  // namespace pex::font
