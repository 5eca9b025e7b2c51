/*
 * Moves a shader between three forms: annotated source text, the ShaderContainer record and a
 * little-endian byte block. The parser walks the block with a bounds-checked Cursor and the writer
 * appends the same fields in the same order, so a layout change must be made in both. Both end up
 * in the same Check, and the text route runs the writer too, so all three hold to one set of
 * rules. A failure returns an empty result and, when the caller passed a string, a short reason.
 */
#include "platform/gpu/ShaderContainer.hpp"

#include <cstring>
#include <set>
#include <sstream>

namespace pex::gpu {

namespace {

// The parser wants an exact match, so raising this makes it refuse every block written before.
constexpr uint16_t kVersion = 1;
// Eight bytes of magic, then version 2, stage 1, colour outputs 1, total 4, three counts and a
// reserved field of 2 each, and source size 4: 28 in all.
constexpr size_t kHeaderSize = 28;

// Accepts ASCII identifiers of 1 to 63 characters that do not start with a digit. The explicit
// ranges keep the result independent of the locale, and the limit lets the length fit in one byte.
bool ValidName(std::string_view name) {
    if (name.empty() || name.size() > 63) return false;
    if (name[0] >= '0' && name[0] <= '9') return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Reads forward through memory it does not own, so the block must outlive it. A number or byte-run
// read that finds too little data returns false and leaves both the position and the output
// untouched.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    bool u8(uint8_t& v) {
        if (left_ < 1) return false;
        v = *p_++;
        --left_;
        return true;
    }
    bool u16(uint16_t& v) {
        if (left_ < 2) return false;
        // Built from single bytes, so it works on any host byte order and alignment: 0x34 0x12
        // gives 0x1234.
        v = uint16_t(p_[0] | (p_[1] << 8));
        p_ += 2;
        left_ -= 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (left_ < 4) return false;
        // Each byte is widened to unsigned before the shift, because a top byte of 0x80 or more
        // would not fit in a signed int.
        v = uint32_t(p_[0]) | (uint32_t(p_[1]) << 8) | (uint32_t(p_[2]) << 16) | (uint32_t(p_[3]) << 24);
        p_ += 4;
        left_ -= 4;
        return true;
    }
    bool bytes(std::string& out, size_t n) {
        if (left_ < n) return false;
        out.assign(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        left_ -= n;
        return true;
    }
    // Reads a length byte, then that many characters. A failure can leave the cursor past part of
    // the name, so the caller must give up rather than try again.
    bool name(std::string& out) {
        uint8_t n = 0;
        return u8(n) && bytes(out, n) && ValidName(out);
    }
    size_t left() const { return left_; }

private:
    const uint8_t* p_;
    size_t left_;
};

// Returns false so that a check can set the reason and leave in one statement. The reason is
// dropped when the caller passed no string.
bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

// The checks shared by reading and writing.
bool Check(const ShaderContainer& c, std::string* error) {
    if (c.stage != ShaderStage::Vertex && c.stage != ShaderStage::Pixel) return Fail(error, "bad stage");
    if (c.inputs.size() > ShaderContainer::kMaxInputs) return Fail(error, "too many inputs");
    if (c.constantBuffers.size() > ShaderContainer::kMaxConstantBuffers) return Fail(error, "too many constant buffers");
    if (c.textures.size() > ShaderContainer::kMaxTextures) return Fail(error, "too many textures");
    if (c.stage == ShaderStage::Vertex && c.colorOutputs != 0) return Fail(error, "vertex shader with colour outputs");
    if (c.source.empty() || c.source.size() > ShaderContainer::kMaxSourceSize) return Fail(error, "bad source size");
    // A zero would cut the text short for code that reads it as a C string.
    if (c.source.find('\0') != std::string::npos) return Fail(error, "zero byte in source");

    // The name and index count together: TEXCOORD 0 and TEXCOORD 1 may both appear, but TEXCOORD 0
    // twice may not.
    std::set<std::pair<std::string, int>> semantics;
    std::set<int> locations;
    for (auto& in : c.inputs) {
        if (!ValidName(in.semantic)) return Fail(error, "bad input name");
        if (in.componentType > 2) return Fail(error, "bad input type");
        if (in.components < 1 || in.components > 4) return Fail(error, "bad input components");
        if (!semantics.insert({in.semantic, in.semanticIndex}).second) return Fail(error, "duplicate input");
        // System values take no vertex attribute, so their location is neither checked nor counted
        // as used.
        if (!in.isSystemValue()) {
            if (in.location >= ShaderContainer::kMaxAttributes) return Fail(error, "bad input location");
            if (!locations.insert(in.location).second) return Fail(error, "duplicate input location");
        }
    }
    std::set<int> cbSlots;
    // Shared by constant buffers and textures, so a texture cannot reuse a buffer's name. Slots
    // are tracked separately, and buffer slot 0 and texture slot 0 can both be taken.
    std::set<std::string> names;
    for (auto& cb : c.constantBuffers) {
        if (!ValidName(cb.name)) return Fail(error, "bad constant buffer name");
        if (cb.slot >= ShaderContainer::kMaxConstantBuffers) return Fail(error, "bad constant buffer slot");
        // Sizes go in steps of 16 bytes: 64 passes, 72 and 0 do not.
        if (cb.size == 0 || cb.size % 16 != 0 || cb.size > ShaderContainer::kMaxConstantBufferSize)
            return Fail(error, "bad constant buffer size");
        if (!cbSlots.insert(cb.slot).second) return Fail(error, "duplicate constant buffer slot");
        if (!names.insert(cb.name).second) return Fail(error, "duplicate name");
    }
    std::set<int> texSlots;
    for (auto& t : c.textures) {
        if (!ValidName(t.name)) return Fail(error, "bad texture name");
        if (t.slot >= ShaderContainer::kMaxTextures) return Fail(error, "bad texture slot");
        // The marker for no sampler is tested first because it is not a real slot. Several
        // textures may name the same sampler.
        if (t.sampler != ShaderTexture::kNoSampler && t.sampler >= ShaderContainer::kMaxSamplers)
            return Fail(error, "bad sampler slot");
        if (t.kind > 1) return Fail(error, "bad texture kind");
        if (t.kind == 1 && t.sampler != ShaderTexture::kNoSampler) return Fail(error, "multisample texture with sampler");
        if (!texSlots.insert(t.slot).second) return Fail(error, "duplicate texture slot");
        if (!names.insert(t.name).second) return Fail(error, "duplicate name");
    }
    return true;
}

}  // namespace

// A quick look at the first tag only. A block that passes can still be refused by
// ParseShaderContainer, which also wants the second tag, PXGL.
bool HasShaderContainerMagic(const void* data, size_t size) {
    return data && size >= 4 && std::memcmp(data, "DXBC", 4) == 0;
}

std::optional<ShaderContainer> ParseShaderContainer(const void* data, size_t size, std::string* error) {
    // This minimum is what allows the header reads below to ignore their results: after 8 bytes of
    // magic, the 20 bytes they need are known to be there.
    if (!data || size < kHeaderSize) {
        Fail(error, "too short");
        return std::nullopt;
    }
    auto* bytes = static_cast<const uint8_t*>(data);
    if (std::memcmp(bytes, "DXBC", 4) != 0 || std::memcmp(bytes + 4, "PXGL", 4) != 0) {
        Fail(error, "bad magic");
        return std::nullopt;
    }
    Cursor cur(bytes + 8, size - 8);
    uint16_t version = 0, inputCount = 0, cbCount = 0, texCount = 0, reserved = 0;
    uint8_t stage = 0, colour = 0;
    uint32_t total = 0, sourceSize = 0;
    cur.u16(version);
    cur.u8(stage);
    cur.u8(colour);
    cur.u32(total);
    cur.u16(inputCount);
    cur.u16(cbCount);
    cur.u16(texCount);
    cur.u16(reserved);
    cur.u32(sourceSize);
    if (version != kVersion) {
        Fail(error, "unknown version");
        return std::nullopt;
    }
    // Catches a block that was cut short as well as one with extra bytes at the end.
    if (total != size) {
        Fail(error, "size mismatch");
        return std::nullopt;
    }
    // The counts are limited before the loops run, and the stage before it is cast to the
    // enumeration.
    if (stage > 1 || inputCount > ShaderContainer::kMaxInputs || cbCount > ShaderContainer::kMaxConstantBuffers ||
        texCount > ShaderContainer::kMaxTextures || reserved != 0) {
        Fail(error, "bad header");
        return std::nullopt;
    }
    ShaderContainer c;
    c.stage = ShaderStage(stage);
    c.colorOutputs = colour;
    for (uint16_t i = 0; i < inputCount; ++i) {
        ShaderInput in;
        // The short-circuit order is the order of the bytes in the record, so these calls cannot
        // be rearranged.
        if (!cur.name(in.semantic) || !cur.u8(in.semanticIndex) || !cur.u8(in.componentType) ||
            !cur.u8(in.components) || !cur.u8(in.location)) {
            Fail(error, "bad input record");
            return std::nullopt;
        }
        c.inputs.push_back(std::move(in));
    }
    for (uint16_t i = 0; i < cbCount; ++i) {
        ShaderConstantBuffer cb;
        if (!cur.name(cb.name) || !cur.u8(cb.slot) || !cur.u32(cb.size)) {
            Fail(error, "bad constant buffer record");
            return std::nullopt;
        }
        c.constantBuffers.push_back(std::move(cb));
    }
    for (uint16_t i = 0; i < texCount; ++i) {
        ShaderTexture t;
        if (!cur.name(t.name) || !cur.u8(t.slot) || !cur.u8(t.sampler) || !cur.u8(t.kind)) {
            Fail(error, "bad texture record");
            return std::nullopt;
        }
        c.textures.push_back(std::move(t));
    }
    // The source takes up everything that is left, so a wrong length in any earlier record shows
    // up here as a mismatch.
    if (cur.left() != sourceSize || !cur.bytes(c.source, sourceSize)) {
        Fail(error, "bad source size");
        return std::nullopt;
    }
    // Rules that span records, such as duplicate names and slots, can be tested only once
    // everything has been read.
    if (!Check(c, error)) return std::nullopt;
    return c;
}

// An empty result means failure. A success is never empty, since the header is always written.
std::vector<uint8_t> WriteShaderContainer(const ShaderContainer& c, std::string* error) {
    if (!Check(c, error)) return {};
    std::vector<uint8_t> out;
    auto u8 = [&](uint8_t v) { out.push_back(v); };
    auto u16 = [&](uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        // Low byte first, as Cursor reads it: 0x1234 is stored as 34 12 00 00.
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    auto name = [&](const std::string& s) {
        // Check has limited names to 63 characters, so the cast loses nothing.
        u8(uint8_t(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    };
    out.insert(out.end(), {'D', 'X', 'B', 'C', 'P', 'X', 'G', 'L'});
    u16(kVersion);
    u8(uint8_t(c.stage));
    u8(c.colorOutputs);
    u32(0);  // total, patched below
    u16(uint16_t(c.inputs.size()));
    u16(uint16_t(c.constantBuffers.size()));
    u16(uint16_t(c.textures.size()));
    u16(0);
    u32(uint32_t(c.source.size()));
    for (auto& in : c.inputs) {
        name(in.semantic);
        u8(in.semanticIndex);
        u8(in.componentType);
        u8(in.components);
        u8(in.location);
    }
    for (auto& cb : c.constantBuffers) {
        name(cb.name);
        u8(cb.slot);
        u32(cb.size);
    }
    for (auto& t : c.textures) {
        name(t.name);
        u8(t.slot);
        u8(t.sampler);
        u8(t.kind);
    }
    out.insert(out.end(), c.source.begin(), c.source.end());
    uint32_t total = uint32_t(out.size());
    // The total stands at offset 12, after 8 bytes of magic, 2 of version, 1 of stage and 1 of
    // colour outputs. It can be filled in only now that the length is known.
    for (int i = 0; i < 4; ++i) out[12 + i] = uint8_t(total >> (8 * i));
    return out;
}

// Gives each known semantic a fixed location with no overlap: TEXCOORD 0 to 7, COLOR 8 and 9,
// POSITION 10, NORMAL 11 and MATRIX 12 to 15, so MATRIX 2 lands on 14. The match is
// case-sensitive, and anything else gives -1.
int AttributeLocationForSemantic(std::string_view semantic, uint32_t index) {
    if (semantic == "TEXCOORD" && index < 8) return int(index);
    if (semantic == "COLOR" && index < 2) return 8 + int(index);
    if (semantic == "POSITION" && index == 0) return 10;
    if (semantic == "NORMAL" && index == 0) return 11;
    if (semantic == "MATRIX" && index < 4) return 12 + int(index);
    return -1;
}

std::optional<ShaderContainer> ShaderFromAnnotatedSource(std::string_view source, std::string* error) {
    ShaderContainer c;
    bool haveStage = false;
    std::istringstream lines{std::string(source)};
    std::string line;
    int lineNo = 0;
    // Puts the current line number before the reason, so it must be called while lineNo still
    // points at the faulty line.
    auto bad = [&](const char* why) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
        return std::nullopt;
    };
    while (std::getline(lines, line)) {
        ++lineNo;
        // An annotation may be indented but must be the first thing on its line. One that follows
        // code is passed over as ordinary source.
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, 3, "//@") != 0) continue;
        std::istringstream words(line.substr(at + 3));
        std::string what;
        words >> what;
        if (what == "stage") {
            std::string stage;
            // A missing word leaves the string empty and ends as an unknown stage. If the
            // annotation is repeated, the last one counts.
            words >> stage;
            if (stage == "vertex") c.stage = ShaderStage::Vertex;
            else if (stage == "pixel") c.stage = ShaderStage::Pixel;
            else return bad("unknown stage");
            haveStage = true;
        } else if (what == "input") {
            ShaderInput in;
            // Read as full integers and narrowed after the range test, because extracting into a
            // uint8_t would take a single character instead of a number.
            unsigned index = 0, components = 0;
            std::string type;
            // Zero components get through here and are refused later by Check.
            if (!(words >> in.semantic >> index >> type >> components) || index > 255 || components > 4)
                return bad("input: SEMANTIC index type components");
            in.semanticIndex = uint8_t(index);
            in.components = uint8_t(components);
            if (type == "float") in.componentType = 0;
            else if (type == "uint") in.componentType = 1;
            else if (type == "int") in.componentType = 2;
            else return bad("input: unknown type");
            if (!in.isSystemValue()) {
                // The location comes from the semantic and is not written in the text: "//@input
                // TEXCOORD 1 float 2" gets location 1.
                int loc = AttributeLocationForSemantic(in.semantic, in.semanticIndex);
                if (loc < 0) return bad("input: semantic without an attribute location");
                in.location = uint8_t(loc);
            }
            c.inputs.push_back(std::move(in));
        } else if (what == "cbuffer") {
            ShaderConstantBuffer cb;
            unsigned slot = 0;
            // The limit of 255 only keeps the cast from wrapping. The tighter slot limit and the
            // size rule are left to Check.
            if (!(words >> cb.name >> slot >> cb.size) || slot > 255) return bad("cbuffer: name slot size");
            cb.slot = uint8_t(slot);
            c.constantBuffers.push_back(std::move(cb));
        } else if (what == "texture") {
            ShaderTexture t;
            unsigned slot = 0;
            std::string sampler, kind;
            if (!(words >> t.name >> slot >> sampler >> kind) || slot > 255) return bad("texture: name t s kind");
            t.slot = uint8_t(slot);
            if (sampler == "-") {
                t.sampler = ShaderTexture::kNoSampler;
            } else {
                unsigned s = 0;
                try {
                    // The conversion throws when there is no number or it is too large, and the
                    // handler turns that into an ordinary error.
                    s = unsigned(std::stoul(sampler));
                } catch (...) {
                    return bad("texture: bad sampler slot");
                }
                // Stops a written number from being taken for the marker that "-" stands for.
                if (s >= ShaderTexture::kNoSampler) return bad("texture: bad sampler slot");
                t.sampler = uint8_t(s);
            }
            if (kind == "2d") t.kind = 0;
            else if (kind == "2dms") t.kind = 1;
            else return bad("texture: kind is 2d or 2dms");
            c.textures.push_back(std::move(t));
        } else if (what == "outputs") {
            unsigned mask = 0;
            if (!(words >> mask) || mask > 255) return bad("outputs: mask");
            c.colorOutputs = uint8_t(mask);
        } else {
            // A misspelt annotation is an error, so it cannot drop an input or a buffer unnoticed.
            return bad("unknown annotation");
        }
    }
    if (!haveStage) {
        lineNo = 0;
        return bad("no //@stage line");
    }
    // The annotation lines stay in the stored source, which keeps its line numbering equal to that
    // of the original text.
    c.source.assign(source);
    std::string why;
    // Run for its checks, with the bytes thrown away. Its reasons carry no line number, since they
    // may concern several annotations at once.
    if (WriteShaderContainer(c, &why).empty()) {
        if (error) *error = why;
        return std::nullopt;
    }
    return c;
}

}  // namespace pex::gpu
