// The shader container: round trip, annotations, and malformed input.

#include <cstring>
#include <random>

#include "GpuTestUtil.hpp"

namespace pex::test::gpu {
namespace {

// The header tests below rely on these counts: no inputs, one constant buffer and two textures. A
// dash in the sampler column means that the texture has no sampler.
const char* kAnnotated = R"(#version 330 core
//@stage pixel
//@cbuffer cbScreenInfo 0 16
//@texture texture0 0 0 2d
//@texture textureMS 1 - 2dms
//@outputs 1
void main() {}
)";

TEST(GpuShaderContainer, AnnotationsRoundTrip) {
    std::string error;
    auto c = ShaderFromAnnotatedSource(kAnnotated, &error);
    ASSERT_TRUE(c) << error;
    auto bytes = WriteShaderContainer(*c);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(HasShaderContainerMagic(bytes.data(), bytes.size()));
    // The checks that follow look at the parsed copy and not at c, so a field lost by either the
    // writer or the parser shows up.
    auto back = ParseShaderContainer(bytes.data(), bytes.size(), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->stage, ShaderStage::Pixel);
    EXPECT_EQ(back->colorOutputs, 1);
    ASSERT_EQ(back->constantBuffers.size(), 1u);
    EXPECT_EQ(back->constantBuffers[0].name, "cbScreenInfo");
    EXPECT_EQ(back->constantBuffers[0].size, 16u);
    ASSERT_EQ(back->textures.size(), 2u);
    EXPECT_EQ(back->textures[0].sampler, 0);
    EXPECT_EQ(back->textures[1].sampler, ShaderTexture::kNoSampler);
    EXPECT_EQ(back->textures[1].kind, 1);
    // The source comes back whole, with its annotation lines still in it.
    EXPECT_EQ(back->source, kAnnotated);

    // This half stops at the annotations and writes no container. It pins the attribute location
    // given to each semantic, which does not follow declaration order.
    auto vs = ShaderFromAnnotatedSource(kVsBasic, &error);
    ASSERT_TRUE(vs) << error;
    ASSERT_EQ(vs->inputs.size(), 3u);
    EXPECT_EQ(vs->inputs[0].location, 10);  // POSITION
    EXPECT_EQ(vs->inputs[1].location, 0);   // TEXCOORD0
    EXPECT_EQ(vs->inputs[2].location, 8);   // COLOR0
}

TEST(GpuShaderContainer, BadAnnotationsAreRejected) {
    // A size of 20 fails because 20 % 16 is 4. The repeated-slot case uses two different names, so
    // it is the slot number that clashes.
    const char* cases[] = {
        "void main() {}",                                             // no stage
        "//@stage geometry\n",                                        // unknown stage
        "//@stage vertex\n//@input BINORMAL 0 float 3\n",             // no location for the semantic
        "//@stage vertex\n//@input POSITION 0 double 3\n",            // unknown type
        "//@stage pixel\n//@cbuffer cb 0 20\n",                       // size not a multiple of 16
        "//@stage pixel\n//@cbuffer cb 14 16\n",                      // slot out of range
        "//@stage pixel\n//@cbuffer a 0 16\n//@cbuffer b 0 16\n",     // same slot twice
        "//@stage pixel\n//@texture t 0 x 2d\n",                      // bad sampler slot
        "//@stage pixel\n//@texture t 0 0 2dms\n",                    // multisample texture with sampler
        "//@stage vertex\n//@outputs 1\n",                            // vertex shader writing colour
        "//@stage pixel\n//@blend on\n",                              // unknown annotation
    };
    for (const char* src : cases) {
        // A fresh string for each case keeps an earlier message from passing the check for a
        // non-empty error.
        std::string error;
        EXPECT_FALSE(ShaderFromAnnotatedSource(src, &error)) << src;
        EXPECT_FALSE(error.empty()) << src;
    }
}

TEST(GpuShaderContainer, MalformedBytesGiveNoResult) {
    auto good = Compile(kAnnotated);
    ASSERT_FALSE(good.empty());
    // Works on a copy, so each case differs from the valid container in at most one byte and good
    // stays intact for the loops below.
    auto patched = [&](size_t offset, uint8_t value) {
        auto b = good;
        b[offset] = value;
        return b;
    };
    // Both size cases derive the new byte from the valid one, so it differs even when the uint8_t
    // wraps, as from 255 to 0. The constant buffer case raises the count from 1 to 2 without
    // adding an entry.
    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"magic only", {'D', 'X', 'B', 'C'}},
        {"wrong second magic", patched(4, 'Q')},
        {"unknown version", patched(8, 2)},
        {"bad stage", patched(10, 7)},
        {"total size off", patched(12, uint8_t(good[12] + 1))},
        {"too many inputs", patched(16, 200)},
        {"more constant buffers than present", patched(18, 2)},
        {"reserved field set", patched(22, 1)},
        {"source size off", patched(24, uint8_t(good[24] - 1))},
        {"zero byte in source", patched(good.size() - 3, 0)},
    };
    // The extra byte makes the buffer longer than the total size stored in its header.
    auto trailing = good;
    trailing.push_back(0);
    cases.push_back({"trailing byte", trailing});
    for (auto& [name, bytes] : cases) EXPECT_FALSE(ParseShaderContainer(bytes.data(), bytes.size())) << name;
    // Every truncation and many random corruptions parse safely (sanitizers watch the reads).
    for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(ParseShaderContainer(good.data(), n)) << n;
    // The fixed seed repeats the same corruptions on each run, so a failure can be reproduced.
    std::mt19937 rng(1234);
    for (int i = 0; i < 2000; ++i) {
        auto b = good;
        // Offsets start at 8 to leave the magic values intact; otherwise many inputs would be
        // turned away before their later fields were read. Positions may repeat, so up to three
        // bytes change.
        for (int k = 0; k < 3; ++k) b[8 + rng() % (b.size() - 8)] = uint8_t(rng());
        (void)ParseShaderContainer(b.data(), b.size());
    }
}

}  // namespace
}  // namespace pex::test::gpu
