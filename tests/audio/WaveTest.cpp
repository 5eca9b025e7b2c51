/*
 * Exercises a container of stereo 16-bit frames through its constructors, rate setter, float
 * conversion and the clear, resize and move operations. Frames come either from a generator called
 * with a time in seconds or from plain indexing. Tables hold the edge cases, so a new one is
 * usually one more row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "audio/Wave.hpp"

namespace pex {
namespace {

TEST(Wave, GeneratorLengthUsesTheGivenRateAndSpacingTheClampedOne) {
    // The length is seconds times the rate as given, with the fraction cut off, while the stored
    // rate is clamped: 1.0 s at 1000 gives 1000 frames, yet they are spaced 1/4000 s apart.
    struct Case {
        double seconds;
        uint32_t rate;
        uint32_t length;
        uint32_t storedRate;
    };
    const Case cases[] = {
        {0.5, 44100, 22050, 44100},
        {1.0, 1000, 1000, 4000},
        {0.001, 192001, 192, 192000},
        {0.0, 44100, 0, 44100},
        // No wave has these lengths: the empty wave.
        {-0.5, 44100, 0, 44100},
        {std::nan(""), 44100, 0, 44100},
        {1e9, 44100, 0, 44100},
    };
    for (const auto& c : cases) {
        std::vector<double> times;
        const Wave w(c.seconds, [&](double t) { return times.push_back(t), 0.0; }, c.rate);
        EXPECT_EQ(w.length(), c.length) << c.seconds << " s at " << c.rate;
        EXPECT_EQ(w.samplingRate(), c.storedRate);
        // One generator call per frame; stopping here on a mismatch also protects the read of
        // times[1].
        ASSERT_EQ(times.size(), c.length);
        if (c.length > 1) {
            EXPECT_DOUBLE_EQ(times[1], 1.0 / c.storedRate);
        }
    }
}

TEST(Wave, SamplingRateIsClamped) {
    const std::pair<uint32_t, uint32_t> cases[] = {{3999, 4000}, {0, 4000}, {4000, 4000},
                                                   {44100, 44100}, {192000, 192000}, {192001, 192000}};
    for (auto [in, out] : cases) {
        Wave w;
        EXPECT_EQ(w.setSamplingRate(in), out);
        EXPECT_EQ(w.samplingRate(), out);
    }
}

TEST(Wave, GeneratorValuesTruncateAndWrapInSixteenBits) {
    // Values are scaled by 32767, cut towards zero and wrapped, not saturated: 1.5 gives 49150.5,
    // then 49150, then 49150 - 65536 = -16386.
    const std::pair<double, int16_t> cases[] = {
        {1.0, 32767}, {-1.0, -32767}, {0.5, 16383}, {-0.5, -16383}, {1.5, -16386}, {-1.5, 16386}, {0.0, 0},
    };
    for (auto [value, expected] : cases) {
        // The cast selects the constructor that takes a frame count instead of seconds.
        const Wave w(uint32_t(3), [v = value](double) { return v; }, 44100);
        for (const auto& s : w) {
            EXPECT_EQ(s.left, expected) << value;
            EXPECT_EQ(s.right, expected) << value;
        }
    }
    // Absurd values neither crash nor leave undefined results.
    const Wave huge(uint32_t(1), [](double) { return 1e300; }, 44100);
    EXPECT_EQ(huge.length(), 1u);
}

TEST(Wave, EmptyGeneratorThrowsOnlyWhenSamplesAreAsked) {
    EXPECT_THROW(Wave(uint32_t(4), Wave::Generator{}, 44100), std::bad_function_call);
    EXPECT_NO_THROW(Wave(uint32_t(0), Wave::Generator{}, 44100));
}

TEST(Wave, ConvertToMonoFloatStoresTheChannelMean) {
    struct Case {
        int16_t l, r;
        float expected;
    };
    // The last row has a mean of -0.5, which an integer division would lose; divided by 32768 it
    // is -1/65536.
    const Case cases[] = {{32767, 32767, 32767.0f / 32768.0f}, {-32768, -32768, -1.0f}, {100, -100, 0.0f},
                          {32767, -32768, -1.0f / 65536.0f}};
    Wave w(uint32_t(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) w[i] = {cases[i].l, cases[i].r};
    w.convertToMonoFloat();
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_FLOAT_EQ(w.monoFloat(i), cases[i].expected) << i;
}

TEST(Wave, ClearResizeAndMove) {
    Wave w(uint32_t(1000));
    w.setSamplingRate(8000);
    const size_t capacity = w.capacity();
    w.clear();
    EXPECT_EQ(w.length(), 0u);
    EXPECT_EQ(w.samplingRate(), 44100u);
    EXPECT_EQ(w.capacity(), capacity);

    w.resize(3, {7, -7});
    // Growing without a fill value adds silent frames and keeps the old ones, so frame 2 still
    // holds -7.
    w.resize(5);
    ASSERT_EQ(w.length(), 5u);
    EXPECT_EQ(w[2].right, -7);
    EXPECT_EQ(w[3].left, 0);
    w.resize(1);
    EXPECT_EQ(w.length(), 1u);

    w.setSamplingRate(22050);
    Wave moved(std::move(w));
    EXPECT_EQ(moved.length(), 1u);
    EXPECT_EQ(moved.samplingRate(), 22050u);
    EXPECT_EQ(w.length(), 0u);  // NOLINT(bugprone-use-after-move): the source is left empty
}

}  // namespace
}  // namespace pex
