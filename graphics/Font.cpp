// The font component: registration, the embedded faces, font data and the
// font handles. The glyph cache and drawing are in GlyphCache.cpp, text into
// images in TextImage.cpp.
#include "graphics/Font.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <string_view>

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

// init pairs entry i with resource 64600 + i, and the entry also names the cached file. Reordering
// this table alone would store one face under another's name; the size and CRC check would then
// reject the old files and write them again.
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

// The profiler's slot may not be alive when a font is made or released; the count is then skipped
// instead of reaching for a component that is not there.
void CountAssetCreated() {
    if (PexilEngine::IsAlive(kProfilerSlot)) PexilEngine::GetProfiler()->onAssetCreated();
}
void CountAssetReleased() {
    if (PexilEngine::IsAlive(kProfilerSlot)) PexilEngine::GetProfiler()->onAssetReleased();
}

// Member 0 of a face's ZIP resource: the size and CRC-32 its archive records
// for it, and on request its bytes.
struct FaceMember {
    uint64_t size = 0;
    uint32_t crc = 0;
};

class FaceArchive {
public:
    // Any failure leaves archive_ null, which member() and read() treat as "no such face". The 0
    // passed to libzip means it neither copies nor frees the bytes, so they have to stay in place
    // as long as this object lives.
    explicit FaceArchive(uint32_t id) {
        auto bytes = FindEmbeddedResource(id);
        if (!bytes || bytes->empty()) return;
        zip_error_t error;
        zip_error_init(&error);
        if (zip_source_t* source = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &error)) {
            archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
            // libzip takes over the source only when the open succeeds; after a failure it is
            // still ours to free.
            if (!archive_) zip_source_free(source);
        }
        zip_error_fini(&error);
    }
    ~FaceArchive() {
        // Closes without writing anything back, which suits an archive that was only read.
        if (archive_) zip_discard(archive_);
    }
    FaceArchive(const FaceArchive&) = delete;
    FaceArchive& operator=(const FaceArchive&) = delete;

    bool isOpened() const { return archive_ != nullptr; }

    std::optional<FaceMember> member() const {
        if (!archive_) return std::nullopt;
        zip_stat_t st;
        zip_stat_init(&st);
        // The valid bits tell which fields libzip really filled in. A member without a size or CRC
        // could not be checked later, so it counts as absent, as does one above 1 GiB.
        if (zip_stat_index(archive_, 0, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_CRC) ||
            st.size > kMaxFaceSize)
            return std::nullopt;
        return FaceMember{st.size, st.crc};
    }

    // The member's bytes, whole and matching its recorded CRC; false otherwise.
    bool read(Array<uint8_t>& out) const {
        const std::optional<FaceMember> m = member();
        if (!m) return false;
        zip_file_t* file = zip_fopen_index(archive_, 0, 0);
        if (!file) return false;
        bool ok = true;
        try {
            out.resize(size_t(m->size));
        } catch (const std::bad_alloc&) {
            // Running out of memory becomes an ordinary false, so init can log the face and go on
            // with the next.
            ok = false;
        }
        for (uint64_t done = 0; ok && done < m->size;) {
            // One call may return fewer bytes than asked for, hence the loop. A return of 0 before
            // the recorded size is reached means the data ended early and counts as a failure.
            const zip_int64_t got = zip_fread(file, out.data() + done, m->size - done);
            if (got <= 0)
                ok = false;
            else
                done += uint64_t(got);
        }
        if (zip_fclose(file) != 0) ok = false;
        if (ok) ok = Crc(out.data(), out.size(), 0) == m->crc;
        // The swap gives the memory back at once, where clear() could keep the capacity, and the
        // caller never sees partial bytes.
        if (!ok) Array<uint8_t>().swap(out);
        return ok;
    }

    // A running sum: start with 0 and pass the previous result to continue over the next block.
    // zlib takes its length as a uInt, so large input goes in pieces of at most 1 GiB; 2.5 GiB
    // takes three calls.
    static uint32_t Crc(const uint8_t* data, size_t size, uint32_t crc) {
        while (size > 0) {
            const uInt chunk = uInt(std::min<size_t>(size, 1u << 30));
            crc = uint32_t(crc32(crc, data, chunk));
            data += chunk;
            size -= chunk;
        }
        return crc;
    }

private:
    static constexpr uint64_t kMaxFaceSize = uint64_t(1) << 30;
    zip_t* archive_ = nullptr;
};

// A cached face file is trusted only when it has its member's size and CRC:
// an interrupted first start, a damaged disk or an older build may have left
// another file under the name.
bool CachedFileMatches(const FilePath& path, const FaceMember& member) {
    const std::string native = FileSystem::ToNative(path);
    if (native.empty()) return false;
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The size is compared before anything is read, so a truncated or different-length file is
    // rejected cheaply.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == member.size;
    uint32_t crc = 0;
    uint64_t total = 0;
    // init runs several of these checks at once, so each thread needs its own buffer. Being static
    // also keeps the 64 KiB off the stack.
    static thread_local uint8_t buffer[65536];
    while (ok) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        // A signal may interrupt the read without any fault of the file, so it is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        total += uint64_t(got);
        crc = FaceArchive::Crc(buffer, size_t(got), crc);
    }
    ::close(fd);
    // The bytes read are counted again because the file may have changed length since fstat.
    return ok && total == member.size && crc == member.crc;
}

// Why a folder cannot hold files, in words for the log.
String FolderProblem(int error) {
    switch (error) {
        case ENOTDIR:
        case EEXIST:
            return u"フォルダではないファイルがパスの途中にあります";
        case EROFS:
            return u"読み取り専用のファイル システムです";
        case EACCES:
        case EPERM:
            return u"書き込みの権限がありません";
        case ENOSPC:
        case EDQUOT:
            return u"ディスクの空き容量が足りません";
        default:
            // Codes without wording of their own fall back to the system's text for them.
            return CharacterSet::FromUTF8(std::string(std::strerror(error)));
    }
}

// Makes the folder (and those above it) and checks that files can be made
// in it; on failure *problem says why.
bool PrepareFolder(const FilePath& folder, String* problem) {
    // init passes the folder with a trailing slash, which is stripped here; a lone "/" is kept.
    std::string native = FileSystem::ToNative(folder);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    // A NUL inside the path would cut it short in the C calls below, which would then test another
    // folder.
    if (native.empty() || native.find('\0') != std::string::npos) {
        *problem = FolderProblem(EINVAL);
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(native, ec);
    struct stat st {};
    // EEXIST is left to the stat below, which can tell a folder from a file of that name.
    if (ec && ec.value() != EEXIST) {
        *problem = FolderProblem(ec.value());
        return false;
    }
    if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *problem = FolderProblem(ENOTDIR);
        return false;
    }
    // Making a file in a folder takes both write and search permission on it.
    if (::access(native.c_str(), W_OK | X_OK) != 0) {
        *problem = FolderProblem(errno);
        return false;
    }
    return true;
}

// Removes the temporary files that a start-up killed while writing left in
// the folder: those of processes that no longer run.
void RemoveAbandonedTemporaries(const FilePath& folder) {
    // The names looked for are ".pexil-", a process id, a dash, more text and ".tmp". For
    // ".pexil-1234-0.tmp" the prefix is 7 characters, the dash is found at index 11, and the
    // digits between are "1234".
    const std::string native = FileSystem::ToNative(folder);
    std::error_code ec;
    // The error_code forms do not throw on a folder error: one that cannot be read simply ends the
    // scan, and start-up goes on.
    for (std::filesystem::directory_iterator it(native, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view prefix = ".pexil-", suffix = ".tmp";
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        const size_t dash = name.find('-', prefix.size());
        if (dash == std::string::npos) continue;
        const std::string digits = name.substr(prefix.size(), dash - prefix.size());
        // Nine digits at most keep the number within a 32-bit pid_t, so stol cannot overflow
        // either.
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = pid_t(std::stol(digits));
        if (pid == ::getpid() || pid <= 0) continue;
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone proves it
        // is gone; EPERM, for one, means it runs under another user.
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // still writing, or not ours to judge
        // A separate error code, because ec is the loop's condition: one file that cannot be
        // removed must not stop the scan.
        std::error_code removed;
        std::filesystem::remove(it->path(), removed);
    }
}

// Last resort of CFont::data, so that its callers can use the result without a null test. The
// empty name with size 0 takes the constructor's silent early return, leaving a record that is not
// valid and has no face.
std::shared_ptr<FontData> EmptyData() {
    static const std::shared_ptr<FontData> empty = std::make_shared<FontData>(String(), 0, FontStyle::Regular);
    return empty;
}

}  // namespace

// Cells are twice the font size, so size 24 has 48-high cells and starts at 256, room for five
// rows before spacing. Size 128 has 256-high cells and starts at 512, room for two.
int32_t InitialAtlasHeight(int32_t size) {
    if (size <= 16) return 160;
    if (size <= 32) return 256;
    if (size <= 64) return 384;
    return 512;
}

// Every early return leaves valid false and the name and size unset, so callers must test valid
// before using the record. The fields are filled only once the face and its metrics are there.
FontData::FontData(const String& name_, int32_t size_, FontStyle style_) {
    if (name_.empty() && size_ == 0) return;  // the empty record of an unknown id
    // The limit counts UTF-16 units: 31 are accepted, 32 are not.
    if (name_.size() >= 32) {
        Fail(u"フォントの名前が長すぎるため、Font の作成に失敗しました。");
        return;
    }
    if (size_ < 1 || size_ > 128) {
        Fail(u"Font のサイズは 1 以上 128 以下にしてください。");
        return;
    }
    // The styles are numbers, not bit flags, so each property is tested by value: 5 is bitmap and
    // bold but not italic. A value outside 0 to 8 sets none of them and so behaves as Regular,
    // though style keeps the number given.
    const int32_t s = int32_t(style_);
    const bool isOutline = s == 8;
    const bool isBitmap = s >= 4 && s <= 7;
    const bool isBold = s == 1 || s == 3 || s == 5 || s == 7;
    const bool isItalic = s == 2 || s == 3 || s == 6 || s == 7;
    font::LogFont request;
    // Size 24 asks for a height of 48, or 192 for an outline font; the 4 x 4 reduction brings 192
    // back to 48, so both kinds come out equally large.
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

// The fonts go first, so that the table lets go of its faces before the files and memory fonts
// they may come from are removed.
CFont::~CFont() {
    fonts_.clear();
    for (const String& path : registeredFiles_) font::RemoveFontFile(path);
    for (font::MemoryFont f : memoryFonts_) font::RemoveFontMemory(f);
}

// Fails only when the null font cannot be made. Each embedded face is tried from the cached file,
// then from a freshly extracted file, then from memory; one that fails in all of these is logged
// and left out.
bool CFont::init() {
    const FilePath folder = GetEngineResourceDirectory() + u"fonts/";
    String problem;
    const bool folderUsable = PrepareFolder(folder, &problem);
    if (folderUsable) RemoveAbandonedTemporaries(folder);
    bool told = false;
    // Reading and summing the cache's files is most of this start-up: they are
    // checked side by side, and the faces then registered in order.
    std::optional<FaceArchive> archives[8];
    // An entry stays without a future when its archive has no usable member. The second loop skips
    // those by the same test; calling get() on one would throw.
    std::future<bool> cachedChecks[8];
    for (uint32_t i = 0; i < 8; ++i) {
        archives[i].emplace(kFirstFontResource + i);
        const std::optional<FaceMember> member = archives[i]->member();
        if (!member) continue;
        const FilePath path = folder + EmbeddedFontFileNames[i] + u".ttf";
        // Allowing deferred lets the library run the check inside get() when it does not start a
        // thread. The path and member are captured by value because both are locals of this
        // iteration.
        cachedChecks[i] = std::async(std::launch::async | std::launch::deferred,
                                     [path, m = *member] { return CachedFileMatches(path, m); });
    }
    for (uint32_t i = 0; i < 8; ++i) {
        const String file = EmbeddedFontFileNames[i] + u".ttf";
        const FilePath path = folder + file;
        const uint32_t id = kFirstFontResource + i;
        const FaceArchive& archive = *archives[i];
        const std::optional<FaceMember> member = archive.member();
        if (!member) continue;  // no such resource: the face is skipped
        const bool cached = cachedChecks[i].get();
        if (cached && registerFile(path)) continue;
        // A file that matched but could not be registered is not extracted again, since the same
        // bytes would come out; the face goes straight to memory.
        if (folderUsable && !cached) {
            // Written under the table's name (never the archive's), atomically.
            ZIPReader zip;
            // The new file is read back and compared before it is registered, so a bad write also
            // ends up on the memory route.
            if (zip.open(FilePath(u"/" + CharacterSet::FromUTF8(std::to_string(id)))) &&
                zip.extract(0, folder, file) && CachedFileMatches(path, *member) && registerFile(path))
                continue;
        }
        // One warning covers the folder, instead of one for each of the eight faces.
        if (!folderUsable && !told) {
            Logger::Write(LogLevel::warning, u"フォントのキャッシュ フォルダ \"" + folder + u"\" を使用できません (" +
                                                 problem + u")。フォントはメモリから登録します。");
            told = true;
        }
        // The face cannot be a file of the cache: it is registered from the
        // archive's bytes instead.
        Array<uint8_t> bytes;
        uint32_t count = 0;
        const font::MemoryFont handle =
            archive.read(bytes) ? font::AddFontMemory(bytes.data(), bytes.size(), &count, file) : 0;
        if (handle == 0) {
            Fail(u"フォント " + EmbeddedFontFileNames[i] + u": インストールに失敗しました。");
            continue;
        }
        memoryFonts_.push_back(handle);
    }
    // Kept as the table's null data, this is what data() returns for unknown ids, so the component
    // cannot start without it.
    auto null = std::make_shared<FontData>(String(u"Meiryo"), 24, FontStyle::Regular);
    if (!null->valid) {
        Fail(u"CFont: Null Font の作成に失敗しました。");
        return false;
    }
    fonts_.setNullData(std::move(null));
    return true;
}

// Registering the same path twice succeeds with a warning and adds nothing, so the destructor
// removes each file once. The comparison is by the path as written.
bool CFont::registerFile(const FilePath& path) {
    if (registeredFiles_.count(path)) {
        Logger::Write(LogLevel::warning, u"フォント \"" + path + u"\" はすでにシステムに登録されています。");
        return true;
    }
    // A resource path names no file on disk, so its bytes are registered from memory and a handle
    // is kept in place of the path.
    if (FileSystem::IsResource(path)) {
        BinaryReader reader(path);
        return registerFromReader(reader);
    }
    if (font::AddFontFile(path) == 0) {
        Fail(u"システムに登録しようとしたフォント \"" + path + u"\" が見つかりませんでした。");
        return false;
    }
    // Recorded only after success, so a path that failed can be tried again.
    registeredFiles_.insert(path);
    return true;
}

// A handle of 0 stands for every failure past the first test: a size of 0 or less, one above 2
// GiB, no memory, nothing read, or data the font layer refuses. They all meet in the one check at
// the end.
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
            // Passes the count actually read, not the expected size, so the unread tail of the
            // buffer is never taken for font data.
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

// The 0 returned on failure is also the null font's id, so a Font built from a bad name or size
// still draws, with the null font. For example, size 200 is refused by FontData and yields 0.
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

// Id 0 is left alone because the null font must stay for later lookups. Erasing drops only the
// table's share: a caller still holding the pointer from data() keeps the record alive.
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
// The pointer from data() ends with this statement; the reference stays good because the table
// still owns the record. Do not keep it past the font's release.
const TextMetrics& CFont::metrics(uint32_t id) { return data(id)->metrics; }
const OutlineStyle& CFont::outlineStyle(uint32_t id) { return data(id)->outlineStyle; }

// Looks in the table directly rather than through data(), so an unknown id cannot restyle the null
// font. Once the atlas exists its glyphs already carry the old colours, and a change would mix two
// styles.
void CFont::setOutlineStyle(uint32_t id, const OutlineStyle& style) {
    auto d = fonts_.get(id);
    if (d && d->atlas.isEmpty()) d->outlineStyle = style;
}

// ---------------------------------------------------------------------------
// Handles.

void Font::Handle::Release(uint32_t id) { PexilEngine::GetFont()->release(id); }

// Makes no call to the component, so it also works while the font slot is not alive.
Font::Font() : handle_(MakeHandle<Handle>(0)) {}

Font::Font(int32_t size, const String& name, FontStyle style) {
    // Without a live component the handle gets id 0 and the object is still usable; its drawing
    // calls return empty rectangles.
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
    // The region is measured from the origin, so half of it is taken off the centre. A text 100
    // wide and 40 high centred on (400, 300) is drawn from (350, 280).
    const Vec2 at{centre.x - (r.x + r.w / 2), centre.y - (r.y + r.h / 2)};
    return PexilEngine::GetFont()->draw(id(), text, at, color, lineSpacing);
}

int32_t Font::characterIndexAt(const String& text, double x) const {
    if (!PexilEngine::IsAlive(kFontSlot)) return 0;
    return PexilEngine::GetFont()->characterIndexAt(id(), text, x);
}

// The component measures at the origin; the position only shifts the result.
Rect Font::region(const String& text, const Point& position, double lineSpacing) const {
    if (!PexilEngine::IsAlive(kFontSlot)) return {position.x, position.y, 0, 0};
    Rect r = PexilEngine::GetFont()->region(id(), text, lineSpacing);
    r.x += position.x;
    r.y += position.y;
    return r;
}

// Holds a bare pointer to the Font that made it, so that Font has to outlive this object. With no
// font it draws nothing and returns an empty rectangle.
RectF FontText::draw(const Vec2& position, const Color& color, double lineSpacing) const {
    return font ? font->draw(text, position, color, lineSpacing) : RectF{position.x, position.y, 0, 0};
}

}  // namespace pex
