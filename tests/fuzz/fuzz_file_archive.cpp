// Opens arbitrary bytes as an engine archive (PXAF) and reads every member
// through each of the member reader's operations, checking that counts and
// positions stay within the member.
//
// Inputs whose first byte is odd are read as a recipe for a well-formed
// archive (few members, sizes and offsets either plausible or taken raw from
// the input), so that the index and the member readers are reached at once.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/ByteArray.hpp"
#include "core/FileArchive.hpp"
#include "core/Logger.hpp"
#include "FuzzCommon.hpp"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint64_t u64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(byte()) << (8 * i);
        return v;
    }
    std::vector<uint8_t> rest() {
        std::vector<uint8_t> r(data_ + std::min(pos_, size_), data_ + size_);
        pos_ = size_;
        return r;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

void Put(std::vector<uint8_t>& b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> FromRecipe(Input& in) {
    const uint8_t version = in.byte();
    const uint32_t count = in.byte() % 6;
    std::vector<uint8_t> b{'P', 'X', 'A', 'F'};
    Put(b, version < 250 ? 0 : version, 4);
    Put(b, count, 4);
    b.resize(b.size() + 12, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t kind = in.byte();
        const uint32_t length = (kind & 0xE0) == 0xE0 ? 4090 + in.byte() % 12 : in.byte() % 10;
        Put(b, 0, 4);
        Put(b, length, 4);
        Put(b, (kind & 1) ? in.u64() : in.byte(), 8);
        Put(b, (kind & 2) ? in.u64() : 24 + 34 * count + in.byte(), 8);
        for (uint32_t k = 0; k < length && k < 16; ++k) {
            const uint8_t c = in.byte();
            Put(b, (kind & 4) ? c : u'a' + c % 26, 2);
        }
    }
    const std::vector<uint8_t> data = in.rest();
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pex;
    Input in(data, size);
    const std::vector<uint8_t> bytes = (size > 0 && (data[0] & 1)) ? (in.byte(), FromRecipe(in)) : in.rest();
    size = bytes.size();
    auto stream = std::make_shared<ByteArray>(bytes.data(), int64_t(size));
    FileArchive archive(stream);
    const Array<FilePath> names = archive.names();
    if (!archive.isOpened()) {
        Check(names.empty());
        Check(!archive.load(u"a").isOpened());
        return 0;
    }

    std::vector<uint8_t> buffer(size + 16);
    size_t loaded = 0;
    for (const FilePath& name : names) {
        if (++loaded > 64) break;
        ArchivedFileReader member = archive.load(name);
        if (!member.isOpened()) continue;  // an upper-case stored name is never found
        const int64_t total = member.size();
        Check(total >= 0 && total <= int64_t(size));

        // In small steps, then at positions, then with lookahead.
        int64_t got = 0;
        for (;;) {
            const int64_t n = member.read(buffer.data(), 7);
            Check(n >= 0 && n <= 7);
            if (n == 0) break;
            got += n;
            Check(member.getPos() == got);
        }
        Check(got == total);
        Check(member.read(buffer.data(), total, 1) == 0);
        Check(member.read(buffer.data(), 0, total + 5) == total);
        Check(member.lookahead(buffer.data(), total + 5) == 0);
        Check(member.setPos(total / 2) && member.getPos() == total / 2);
        Check(member.lookahead(buffer.data(), total) == total - total / 2);
        Check(member.getPos() == total / 2);
        Check(!member.setPos(total + 1) && !member.setPos(-1));
        Check(member.skip(INT64_MIN) == 0 && member.skip(INT64_MAX) == total);
        Check(member.read(buffer.data(), -1, 4) == 0 && member.read(buffer.data(), -3) == 0);
    }
    return 0;
}
