// Opens arbitrary bytes as a ZIP archive, lists it and extracts every member
// into a scratch folder that is removed afterwards.
//
// libzip carries no coverage instrumentation, so raw bytes rarely get past its
// checks. Half of the inputs are therefore read as a recipe instead: members
// (name, data, compression) are built into a valid archive with libzip, and
// the rest of the input then damages bytes of it.

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteArray.hpp"
#include "core/CharacterSet.hpp"
#include "core/Logger.hpp"
#include "core/ZIPReader.hpp"
#include "FuzzCommon.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::string bytes(size_t n) {
        n = std::min(n, size_ - std::min(pos_, size_));
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A valid archive built from the recipe, then damaged by the rest of the input.
Bytes FromRecipe(Input& in) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (!out) return {};
    zip_source_keep(out);
    zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, nullptr);
    if (!archive) {
        zip_source_free(out);
        return {};
    }
    std::vector<std::string> contents;  // must live until zip_close
    contents.reserve(8);  // no reallocation: libzip keeps pointers into the strings
    const int members = 1 + in.byte() % 6;
    for (int i = 0; i < members && !in.empty(); ++i) {
        const uint8_t kind = in.byte();
        const std::string name = in.bytes(in.byte() % 40);
        contents.push_back(in.bytes(in.byte()));
        const zip_flags_t encoding = (kind & 2) ? ZIP_FL_ENC_UTF_8 : (kind & 4) ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_GUESS;
        if (kind & 1) {
            zip_dir_add(archive, name.c_str(), encoding);
            continue;
        }
        zip_source_t* data = zip_source_buffer(archive, contents.back().data(), contents.back().size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), data, encoding);
        if (index < 0) {
            zip_source_free(data);
            continue;
        }
        const int32_t methods[] = {ZIP_CM_STORE, ZIP_CM_DEFLATE, ZIP_CM_BZIP2, ZIP_CM_DEFLATE};
        zip_set_file_compression(archive, zip_uint64_t(index), methods[(kind >> 3) & 3], 0);
    }
    Bytes bytes;
    zip_stat_t st;
    const bool closed = zip_close(archive) == 0;
    if (!closed) zip_discard(archive);
    if (closed && zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0) {
        bytes.resize(size_t(st.size));
        if (zip_source_read(out, bytes.data(), bytes.size()) != zip_int64_t(bytes.size())) bytes.clear();
        zip_source_close(out);
    }
    zip_source_free(out);
    while (!in.empty() && !bytes.empty()) {
        const size_t at = (size_t(in.byte()) << 8 | in.byte()) % bytes.size();
        bytes[at] ^= in.byte();
    }
    return bytes;
}

// Extraction writes at most the sizes the archive records; keep them small so
// that a compression bomb cannot fill the disk.
bool SmallMembers(const Bytes& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        if (source) zip_source_free(source);
        return false;
    }
    bool small = true;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && small; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > (1u << 20))
            small = false;
    }
    zip_discard(archive);
    return small && count <= 64;
}

std::string ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/pexil-fuzz-zip-XXXXXX";
    return mkdtemp(path.data()) ? path : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pex;
    if (size == 0) return 0;
    Input in(data + 1, size - 1);
    const Bytes bytes = (data[0] & 1) ? FromRecipe(in) : Bytes(data + 1, data + size);

    ZIPReader zip;
    if (!zip.open(std::make_shared<ByteArray>(bytes.data(), int64_t(bytes.size())))) {
        if (zip.isOpened() || zip.count() != 0) std::abort();
        return 0;
    }
    const Array<String> names = zip.names();
    if (names.size() != zip.count() || zip.source() != u"(ByteArray)") std::abort();
    for (const String& name : names)
        if (CharacterSet::ToUTF8(name).size() > 3 * 511) std::abort();  // cut at 511 bytes
    if (!SmallMembers(bytes)) return 0;

    const std::string scratch = ScratchFolder();
    if (scratch.empty()) return 0;
    const String folder = CharacterSet::FromUTF8(scratch) + u"/";
    zip.extractAll(folder + u"all");
    for (uint32_t i = 0; i < zip.count(); ++i) {
        const bool safe = ZIPReader::IsSafeMemberName(names[i]);
        if (zip.extract(i, folder + u"one", String()) && !safe) std::abort();
        zip.extract(i, folder + u"named", u"member.bin");
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return 0;
}
