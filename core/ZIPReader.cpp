/*
 * Opens ZIP archives through libzip, from a file or from bytes held in memory, and unpacks their
 * members to disk. ZIPReader forwards to a shared CZIPReader and turns exceptions from opening,
 * listing and extracting into false or an empty result. Opening decodes the member names once into
 * a list, and a position in that list is also libzip's member index. Extraction checks the name,
 * builds the target path, makes its folders and streams the data through a temporary file. Each
 * open closes the previous archive first, so a failed open leaves the reader closed.
 */
#include "core/ZIPReader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string>
#include <string_view>

#include "core/BinaryReader.hpp"
#include "core/CharacterSet.hpp"
#include "core/FileSystem.hpp"
#include "core/Resource.hpp"

namespace pex {

namespace {

// The smallest ZIP archive is its end-of-central-directory record.
constexpr int64_t MinArchiveSize = 22;
// Member names are taken through a 512-byte buffer.
constexpr size_t MaxNameBytes = 511;

// A name ending in "/" stands for a directory in a ZIP archive.
bool EndsWithSlash(StringView s) { return !s.empty() && s.back() == u'/'; }
// Folders come from the caller and may end in either kind of slash.
bool EndsWithSeparator(StringView s) { return !s.empty() && (s.back() == u'/' || s.back() == u'\\'); }

// Opens a new, uniquely named file in `folder` (UTF-8, empty or ending in
// "/") for writing; -1 on failure.
int CreateTemporaryIn(const std::string& folder, std::string& name) {
    // The counter keeps threads of one process apart, the process id in the name keeps processes
    // apart.
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + ".pexil-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL makes open fail on an existing name instead of reusing that file. Only that
        // failure is worth another number; others, such as a missing folder, end the search at
        // once.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

// Owns the libzip handle and, for an archive in memory, the bytes behind it. opened_ becomes true
// only as the last step of an open, after the names are listed.
class CZIPReader {
public:
    CZIPReader() = default;
    CZIPReader(const CZIPReader&) = delete;
    CZIPReader& operator=(const CZIPReader&) = delete;
    ~CZIPReader() { close(); }

    bool openFile(const FilePath& path) {
        close();
        if (path.find(u'\0') != String::npos) return false;
        const std::string native = FileSystem::ToNative(path);
        struct stat st {};
        // Directories, devices and files under 22 bytes are turned away before libzip is asked.
        if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < MinArchiveSize) return false;
        int error = 0;
        archive_ = zip_open(native.c_str(), ZIP_RDONLY, &error);
        if (!archive_) return false;
        if (!listMembers()) return close(), false;
        source_ = path;
        opened_ = true;
        return true;
    }

    bool openReader(IReader& reader) {
        close();
        if (!reader.isOpened()) return false;
        const int64_t size = reader.size();
        // The lower bound also catches a negative size, so the cast for the allocation cannot
        // wrap.
        if (size < MinArchiveSize || size > ZIPReader::MaxInMemorySize) return false;
        // Not value-initialised: only the pages the read fills are touched.
        bytes_.reset(new (std::nothrow) uint8_t[size_t(size)]);
        if (!bytes_) return false;
        // A short read counts as failure, since an archive's directory sits at its end.
        if (reader.read(bytes_.get(), 0, size) != size) return close(), false;

        zip_error_t error;
        zip_error_init(&error);
        // The 0 tells libzip not to free the buffer. It reads straight from bytes_, which must
        // therefore outlive archive_.
        zip_source_t* source = zip_source_buffer_create(bytes_.get(), zip_uint64_t(size), 0, &error);
        if (source) {
            archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
            // The archive takes over the source only when opening succeeds; after a failure it
            // still has to be freed here.
            if (!archive_) zip_source_free(source);
        }
        zip_error_fini(&error);
        if (!archive_ || !listMembers()) return close(), false;
        source_ = ZIPReader::ByteArraySource;
        opened_ = true;
        return true;
    }

    void close() noexcept {
        // The archive goes before bytes_, from which it may be reading. zip_discard drops the
        // handle without writing anything back. Calling close again does no harm.
        if (archive_) zip_discard(archive_);
        archive_ = nullptr;
        bytes_.reset();
        names_.clear();
        source_.clear();
        opened_ = false;
    }

    bool isOpened() const { return opened_; }
    const Array<String>& names() const { return names_; }
    const String& source() const { return source_; }

    // Writes one member below directory, under its own name or the one given. With "out" and
    // member "a/b.txt" the target is "out/a/b.txt"; an empty directory leaves the path relative to
    // the working directory.
    bool extract(uint32_t index, const FilePath& directory, const String& name) {
        if (!opened_ || index >= names_.size() || names_[index].empty()) return false;
        FilePath folder = directory;
        if (!folder.empty() && !EndsWithSeparator(folder)) folder += u'/';
        // A name the caller chose is taken as it is; the archive's own name
        // must stay inside the folder.
        if (name.empty() && !ZIPReader::IsSafeMemberName(names_[index])) return false;
        const FilePath target = folder + (name.empty() ? names_[index] : name);
        // The test is on the finished target, so a chosen name ending in "/" also makes a
        // directory and writes no data.
        if (EndsWithSlash(target)) return FileSystem::CreateDirectories(target);
        if (!FileSystem::CreateParentDirectories(target)) return false;
        return writeMember(index, target);
    }

    // Goes on after a member fails and reports false at the end, so false can still mean that many
    // files were written.
    bool extractAll(const FilePath& directory) {
        if (!opened_) return false;
        FilePath folder;
        if (!directory.empty()) {
            // The result is not needed: if the parents are missing, the folder check below fails.
            FileSystem::CreateParentDirectories(directory);
            folder = FileSystem::FullPath(directory);
            // Never fall back to the working directory for a folder that cannot be named.
            if (folder.empty()) return false;
            if (!EndsWithSeparator(folder)) folder += u'/';
            if (!FileSystem::IsDirectory(folder) && !FileSystem::CreateDirectories(folder)) return false;
        }
        bool ok = true;
        for (size_t i = 0; i < names_.size(); ++i) {
            const String& name = names_[i];
            if (name.empty()) continue;  // names nothing below the folder
            if (!ZIPReader::IsSafeMemberName(name)) {
                ok = false;
                continue;
            }
            const FilePath target = folder + name;
            if (EndsWithSlash(target)) {
                if (!FileSystem::CreateDirectories(target)) ok = false;
                continue;
            }
            if (!FileSystem::CreateParentDirectories(target) || !writeMember(zip_uint64_t(i), target)) ok = false;
        }
        return ok;
    }

private:
    bool listMembers() {
        const zip_int64_t count = zip_get_num_entries(archive_, 0);
        // Indexes and count() are 32 bits wide, so a larger archive is refused rather than cut.
        if (count < 0 || uint64_t(count) > UINT32_MAX) return false;
        names_.reserve(size_t(count));
        // An unreadable name is stored as an empty string, not skipped, or later names would no
        // longer match their libzip index.
        for (zip_int64_t i = 0; i < count; ++i) names_.push_back(memberName(zip_uint64_t(i)));
        return true;
    }

    // The stored name: UTF-8 when the archive flags it so, else ANSI.
    String memberName(zip_uint64_t index) {
        const char* raw = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
        if (!raw) return String();
        const std::string bytes(raw);
        // libzip hands back the stored bytes in strict mode only when they
        // are plain ASCII or flagged UTF-8; otherwise it converts them.
        const char* strict = zip_get_name(archive_, index, ZIP_FL_ENC_STRICT);
        // An unflagged byte 0x82 comes back from the strict call as the two bytes C3 A9. The two
        // differ, so the name is read as ANSI.
        const bool utf8 = strict && bytes == strict;
        // The cut comes after the comparison, so a long name cannot be taken for a converted one.
        const std::string cut = bytes.substr(0, MaxNameBytes);
        return utf8 ? CharacterSet::FromUTF8(std::string_view(cut)) : CharacterSet::Widen(cut);
    }

    // Writes member `index` to `target` through a temporary file in the same
    // folder, renamed into place only when every byte arrived intact.
    bool writeMember(zip_uint64_t index, const FilePath& target) {
        // A NUL would cut the path short on its way to the system.
        if (target.find(u'\0') != String::npos) return false;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, index, 0, &st) != 0) return false;
        zip_file_t* file = zip_fopen_index(archive_, index, 0);
        if (!file) return false;

        const std::string native = FileSystem::ToNative(target);
        const size_t slash = native.rfind('/');
        // Keeps the final slash: "out/a.txt" gives "out/". The temporary file must share the
        // target's folder because rename cannot cross file systems.
        const std::string folder = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
        std::string temporary;
        const int fd = CreateTemporaryIn(folder, temporary);
        if (fd < 0) {
            zip_fclose(file);
            return false;
        }

        const bool knownSize = (st.valid & ZIP_STAT_SIZE) != 0;
        bool ok = true;
        uint64_t total = 0;
        // Keeps 64 KB off the stack, with one buffer for each thread.
        static thread_local uint8_t buffer[65536];
        for (;;) {
            // libzip compares the checksum when it reaches the end of the data, so the loop has to
            // read on until 0 and not stop at the recorded size.
            const zip_int64_t got = zip_fread(file, buffer, sizeof(buffer));
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0) break;
            total += uint64_t(got);
            // Data beyond the recorded size means a damaged (or hostile) member.
            if ((knownSize && total > st.size) || !FileSystem::WriteAll(fd, buffer, size_t(got))) {
                ok = false;
                break;
            }
        }
        // Catches a member that ended early.
        if (knownSize && total != st.size) ok = false;
        if (zip_fclose(file) != 0) ok = false;
        // Both closes run even after an error, and a late write error may show only here, so it
        // must be checked before the rename.
        if (::close(fd) != 0) ok = false;
        // Replaces an existing target in one step; until then the old file is untouched.
        if (ok && ::rename(temporary.c_str(), native.c_str()) != 0) ok = false;
        if (!ok) ::unlink(temporary.c_str());
        return ok;
    }

    zip_t* archive_ = nullptr;
    Array<String> names_;
    String source_;
    std::unique_ptr<uint8_t[]> bytes_;
    bool opened_ = false;
};

ZIPReader::ZIPReader() : p_(std::make_shared<CZIPReader>()) {}

// The result of open is dropped here; isOpened tells whether it worked.
ZIPReader::ZIPReader(const FilePath& path) : ZIPReader() { open(path); }

bool ZIPReader::open(const FilePath& path) {
    try {
        if (!IsResourcePath(path)) return p_->openFile(path);
        // Lets go of the old archive before the resource is loaded.
        p_->close();
        // The resource's reader is dropped as soon as its bytes are copied.
        BinaryReader reader(path);
        return p_->openReader(reader);
    } catch (...) {
        p_->close();
        return false;
    }
}

bool ZIPReader::open(std::shared_ptr<IReader> reader) {
    try {
        if (!reader) {
            p_->close();
            return false;
        }
        return p_->openReader(*reader);
    } catch (...) {
        p_->close();
        return false;
    }
}

void ZIPReader::close() { p_->close(); }

bool ZIPReader::isOpened() const { return p_->isOpened(); }

Array<String> ZIPReader::names() const {
    try {
        return p_->names();
    } catch (...) {
        return {};
    }
}

// The cast loses nothing, as listMembers refuses more than UINT32_MAX members.
uint32_t ZIPReader::count() const { return uint32_t(p_->names().size()); }

String ZIPReader::source() const {
    try {
        return p_->source();
    } catch (...) {
        return {};
    }
}

bool ZIPReader::extract(uint32_t index, const FilePath& directory, const String& name) const {
    try {
        return p_->extract(index, directory, name);
    } catch (...) {
        return false;
    }
}

bool ZIPReader::extractAll(const FilePath& directory) const {
    try {
        return p_->extractAll(directory);
    } catch (...) {
        return false;
    }
}

// Refuses absolute paths, drive prefixes such as "C:" and any ".." component, with both slashes as
// separators. "a/../b" fails, while "a..b" passes because only a whole component counts.
bool ZIPReader::IsSafeMemberName(StringView name) {
    if (name.empty() || name[0] == u'/' || name[0] == u'\\') return false;
    const auto isLetter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    if (name.size() >= 2 && isLetter(name[0]) && name[1] == u':') return false;
    size_t start = 0;
    // Start may equal the size: after a final slash the last component is empty, and the next step
    // ends the loop.
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && name[end] != u'/' && name[end] != u'\\') ++end;
        if (name.substr(start, end - start) == u"..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace pex
