// The font component: registration, the embedded faces, font data and the
// font handles. The glyph cache and drawing are in GlyphCache.cpp, text into
// images in TextImage.cpp.
#include "graphics/Font.hpp"

#include <zip.h>

#include <new>
#include <optional>
#include <string>

#include "core/BinaryReader.hpp"
#include "core/CharacterSet.hpp"
#include "core/EngineResource.hpp"
#include "core/FileSystem.hpp"
#include "core/IReader.hpp"
#include "core/Logger.hpp"
#include "core/Profiler.hpp"
#include "core/Resource.hpp"
#include "core/ZIPReader.hpp"
#include "graphics/FontComponent.hpp"

namespace pex {

const String EmbeddedFontFileNames[8] = {
    u"umeplus-p-gothic", u"mplus-1p-thin", u"mplus-1p-light", u"mplus-1p-regular",
    u"mplus-1p-medium",  u"mplus-1p-bold", u"mplus-1p-heavy", u"mplus-1p-black",
};
const String TypefaceNameUmePlusPGothic = u"UmePlus P Gothic";
const String TypefaceNameMplus1pThin = u"M+ 1p thin";
const String TypefaceNameMplus1pLight = u"M+ 1p light";
const String TypefaceNameMplus1pRegular = u"M+ 1p regular";
const String TypefaceNameMplus1pMedium = u"M+ 1p medium";
const String TypefaceNameMplus1pBold = u"M+ 1p bold";
const String TypefaceNameMplus1pHeavy = u"M+ 1p heavy";
const String TypefaceNameMplus1pBlack = u"M+ 1p black";

namespace {

constexpr uint32_t kFirstFontResource = 64600;
constexpr int32_t kProfilerSlot = 23;
constexpr int32_t kFontSlot = 37;

void Fail(const String& text) { Logger::Write(LogLevel::fail, text); }

void CountAssetCreated() {
    if (PexilEngine::IsAlive(kProfilerSlot)) PexilEngine::GetProfiler()->onAssetCreated();
}
void CountAssetReleased() {
    if (PexilEngine::IsAlive(kProfilerSlot)) PexilEngine::GetProfiler()->onAssetReleased();
}

// The uncompressed size of member 0 of a ZIP resource; none when the
// resource is missing or not such an archive.
std::optional<int64_t> MemberSize(uint32_t id) {
    auto bytes = FindEmbeddedResource(id);
    if (!bytes || bytes->empty()) return std::nullopt;
    zip_error_t error;
    zip_error_init(&error);
    std::optional<int64_t> size;
    if (zip_source_t* source = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &error)) {
        if (zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error)) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(archive, 0, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size <= INT64_MAX)
                size = int64_t(st.size);
            zip_discard(archive);
        } else {
            zip_source_free(source);
        }
    }
    zip_error_fini(&error);
    return size;
}

// A face file in the cache folder is trusted only when it has its resource's
// size: an interrupted first start or an older build may have left another.
bool CachedFileIsWhole(const FilePath& path, const std::optional<int64_t>& expected) {
    if (!FileSystem::Exists(path)) return false;
    const int64_t size = FileSystem::FileSize(path);
    return expected ? size == *expected : size > 0;
}

std::shared_ptr<FontData> EmptyData() {
    static const std::shared_ptr<FontData> empty = std::make_shared<FontData>(String(), 0, FontStyle::Regular);
    return empty;
}

}  // namespace

int32_t InitialAtlasHeight(int32_t size) {
    if (size <= 16) return 160;
    if (size <= 32) return 256;
    if (size <= 64) return 384;
    return 512;
}

FontData::FontData(const String& name_, int32_t size_, FontStyle style_) {
    if (name_.empty() && size_ == 0) return;  // the empty record of an unknown id
    if (name_.size() >= 32) {
        Fail(u"フォントの名前が長すぎるため、Font の作成に失敗しました。");
        return;
    }
    if (size_ < 1 || size_ > 128) {
        Fail(u"Font のサイズは 1 以上 128 以下にしてください。");
        return;
    }
    const int32_t s = int32_t(style_);
    const bool isOutline = s == 8;
    const bool isBitmap = s >= 4 && s <= 7;
    const bool isBold = s == 1 || s == 3 || s == 5 || s == 7;
    const bool isItalic = s == 2 || s == 3 || s == 6 || s == 7;
    font::LogFont request;
    request.height = isOutline ? size_ * 8 : size_ * 2;
    request.weight = isBold ? 700 : 0;
    request.italic = isItalic ? 1 : 0;
    request.charSet = 1;
    request.quality = 2;
    request.pitchAndFamily = 1;
    request.faceName = name_;
    face = font::CreateFont(request);
    if (!face || !face->textMetrics(&metrics)) {
        face.reset();
        return;
    }
    atlasWidth = 1024;
    atlasHeight = InitialAtlasHeight(size_);
    name = name_;
    size = size_;
    style = style_;
    bitmap = isBitmap;
    outline = isOutline;
    valid = true;
}

// ---------------------------------------------------------------------------
// The component.

IPexilFont* IPexilFont::Create() { return new CFont(); }

CFont::CFont() = default;

CFont::~CFont() {
    fonts_.clear();
    for (const String& path : registeredFiles_) font::RemoveFontFile(path);
    for (font::MemoryFont f : memoryFonts_) font::RemoveFontMemory(f);
}

bool CFont::init() {
    const FilePath folder = GetEngineResourceDirectory() + u"fonts/";
    for (uint32_t i = 0; i < 8; ++i) {
        const String file = EmbeddedFontFileNames[i] + u".ttf";
        const FilePath path = folder + file;
        const std::optional<int64_t> expected = MemberSize(kFirstFontResource + i);
        if (CachedFileIsWhole(path, expected)) {
            registerFile(path);
            continue;
        }
        ZIPReader archive;
        if (!archive.open(FilePath(u"/" + CharacterSet::FromUTF8(std::to_string(kFirstFontResource + i)))))
            continue;
        // Written under the table's name (never the archive's), atomically.
        archive.extract(0, folder, file);
        if (CachedFileIsWhole(path, expected)) {
            registerFile(path);
        } else {
            Fail(u"フォント " + EmbeddedFontFileNames[i] + u": インストールに失敗しました。");
        }
    }
    auto null = std::make_shared<FontData>(String(u"Meiryo"), 24, FontStyle::Regular);
    if (!null->valid) {
        Fail(u"CFont: Null Font の作成に失敗しました。");
        return false;
    }
    fonts_.setNullData(std::move(null));
    return true;
}

bool CFont::registerFile(const FilePath& path) {
    if (registeredFiles_.count(path)) {
        Logger::Write(LogLevel::warning, u"フォント \"" + path + u"\" はすでにシステムに登録されています。");
        return true;
    }
    if (FileSystem::IsResource(path)) {
        BinaryReader reader(path);
        return registerFromReader(reader);
    }
    if (font::AddFontFile(path) == 0) {
        Fail(u"システムに登録しようとしたフォント \"" + path + u"\" が見つかりませんでした。");
        return false;
    }
    registeredFiles_.insert(path);
    return true;
}

bool CFont::registerFromReader(IReader& reader) {
    const char16_t* failed = u"IReader からのフォントのシステム登録に失敗しました。";
    if (!reader.isOpened()) {
        Fail(failed);
        return false;
    }
    const int64_t size = reader.size();
    font::MemoryFont handle = 0;
    if (size > 0 && size <= (int64_t(1) << 31)) {
        Array<uint8_t> buffer;
        try {
            buffer.resize(size_t(size));
        } catch (const std::bad_alloc&) {
            buffer.clear();
        }
        if (!buffer.empty()) {
            const int64_t got = reader.read(buffer.data(), size);
            uint32_t count = 0;
            if (got > 0) handle = font::AddFontMemory(buffer.data(), size_t(got), &count);
        }
    }
    if (handle == 0) {
        Fail(failed);
        return false;
    }
    memoryFonts_.push_back(handle);
    return true;
}

uint32_t CFont::create(const String& name, int32_t size, FontStyle style) {
    if (name.empty()) {
        Fail(u"CFont: 空のフォント名です。");
        return 0;
    }
    auto data = std::make_shared<FontData>(name, size, style);
    if (!data->valid) {
        Fail(u"CFont: Font の作成に失敗しました。");
        return 0;
    }
    return fonts_.add(std::move(data));
}

void CFont::release(uint32_t id) {
    if (id == 0) return;
    fonts_.erase(id);
    CountAssetReleased();
}

std::shared_ptr<FontData> CFont::data(uint32_t id) const {
    if (auto d = fonts_.get(id)) return d;
    if (auto d = fonts_.get(0)) return d;
    return EmptyData();
}

String CFont::name(uint32_t id) { return data(id)->name; }
int32_t CFont::size(uint32_t id) { return data(id)->size; }
FontStyle CFont::style(uint32_t id) { return data(id)->style; }
const TextMetrics& CFont::metrics(uint32_t id) { return data(id)->metrics; }
const OutlineStyle& CFont::outlineStyle(uint32_t id) { return data(id)->outlineStyle; }

void CFont::setOutlineStyle(uint32_t id, const OutlineStyle& style) {
    auto d = fonts_.get(id);
    if (d && d->atlas.isEmpty()) d->outlineStyle = style;
}

// ---------------------------------------------------------------------------
// Handles.

void Font::Handle::Release(uint32_t id) { PexilEngine::GetFont()->release(id); }

Font::Font() : handle_(MakeHandle<Handle>(0)) {}

Font::Font(int32_t size, const String& name, FontStyle style) {
    const uint32_t id = PexilEngine::IsAlive(kFontSlot) ? PexilEngine::GetFont()->create(name, size, style) : 0;
    handle_ = MakeHandle<Handle>(id);
    CountAssetCreated();
}

int32_t Font::height() const {
    return PexilEngine::IsAlive(kFontSlot) ? PexilEngine::GetFont()->metrics(id()).height : 0;
}

RectF Font::draw(const String& text, const Vec2& position, const Color& color, double lineSpacing) const {
    if (!PexilEngine::IsAlive(kFontSlot)) return {position.x, position.y, 0, 0};
    return PexilEngine::GetFont()->draw(id(), text, position, color, lineSpacing);
}

RectF Font::drawCentered(const String& text, const Vec2& centre, const Color& color, double lineSpacing) const {
    if (!PexilEngine::IsAlive(kFontSlot)) return {centre.x, centre.y, 0, 0};
    const Rect r = PexilEngine::GetFont()->region(id(), text, lineSpacing);
    const Vec2 at{centre.x - (r.x + r.w / 2), centre.y - (r.y + r.h / 2)};
    return PexilEngine::GetFont()->draw(id(), text, at, color, lineSpacing);
}

int32_t Font::characterIndexAt(const String& text, double x) const {
    if (!PexilEngine::IsAlive(kFontSlot)) return 0;
    return PexilEngine::GetFont()->characterIndexAt(id(), text, x);
}

Rect Font::region(const String& text, const Point& position, double lineSpacing) const {
    if (!PexilEngine::IsAlive(kFontSlot)) return {position.x, position.y, 0, 0};
    Rect r = PexilEngine::GetFont()->region(id(), text, lineSpacing);
    r.x += position.x;
    r.y += position.y;
    return r;
}

RectF FontText::draw(const Vec2& position, const Color& color, double lineSpacing) const {
    return font ? font->draw(text, position, color, lineSpacing) : RectF{position.x, position.y, 0, 0};
}

}  // namespace pex
