/*
 * Checks date formatting, weekday calculation and the clocks. Dates are plain field values, so
 * formatting and weekdays are tested with fixed ones, including fields no calendar has. The clock
 * tests replace the local time or the tick counter through ClockSeam, whose settings are
 * process-wide and are reset after each test; the monotonic functions then derive their units from
 * count and frequency.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/CharacterSet.hpp"
#include "core/Clock.hpp"
#include "core/DateTime.hpp"

namespace pex {
namespace {

std::string U8(StringView s) { return CharacterSet::ToUTF8(s); }

// 2016-03-10 (a Thursday) 14:05:09.042
constexpr DateTime kSample{2016, 3, 10, 14, 5, 9, 42};

TEST(DateTimeTest, FormatPatterns) {
    struct Case {
        DateTime time;
        const char16_t* pattern;
        const char16_t* text;
    };
    // The 12-hour field is the hour modulo 12, so noon prints as 0 PM and midnight as 00 AM, never
    // 12.
    const DateTime noon{2016, 3, 10, 12, 30, 0, 0};
    const DateTime midnight{2016, 3, 10, 0, 0, 0, 0};
    const DateTime early{7, 1, 2, 3, 4, 5, 6};
    // A run of letters whose kind or length is not supported prints nothing, while other
    // characters are copied. Quotes enclose literal text, a doubled quote gives one quote, and an
    // unclosed one is dropped. Fractions are cut from the left: 42 ms is 042, so S gives 0 and SS
    // gives 04.
    const Case cases[] = {
        {kSample, u"yyyy/M/d HH:mm:ss", u"2016/3/10 14:05:09"},
        {kSample, u"yyyyMMdd-HHmmss-SSS", u"20160310-140509-042"},
        {kSample, u"EEEE, MMMM d", u"Thursday, March 10"},
        {kSample, u"E", u"木"},
        {kSample, u"EEE MMM", u"Thu Mar"},
        {kSample, u"h a", u"2 PM"},
        {noon, u"hh", u"00"},
        {noon, u"h a", u"0 PM"},
        {midnight, u"hh a", u"00 AM"},
        {kSample, u"'Date:' yyyy", u"Date: 2016"},
        {kSample, u"''yy''", u"'16'"},
        {kSample, u"yyyy'", u"2016"},
        {kSample, u"'it''s' H", u"it's 14"},
        {kSample, u"yyyyMM", u"201603"},
        {kSample, u"Qyyyy", u"2016"},
        {kSample, u"yyy|x|Y|m|s|MMMMM", u"|||||"},
        {kSample, u"S SS SSS", u"0 04 042"},
        {kSample, u"y yy", u"2016 16"},
        {kSample, u"dd.MM.", u"10.03."},
        {early, u"yyyy-MM-dd H:mm:ss.SSS", u"0007-01-02 3:04:05.006"},
        {early, u"y yy", u"7 07"},
        {kSample, u"", u""},
        {kSample, u"日時 yyyy年M月d日(E)", u"日時 2016年3月10日(木)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.time.format(c.pattern), c.text) << U8(c.pattern);
}

TEST(DateTimeTest, OutOfRangeMonthNamesNothing) {
    // The month picks a name from a fixed set, so values just outside 1 to 12 and at both integer
    // limits must yield empty text.
    for (int32_t month : {0, 13, -1, INT32_MIN, INT32_MAX}) {
        DateTime t = kSample;
        t.month = month;
        EXPECT_EQ(t.format(u"[MMMM][MMM]"), u"[][]") << month;
    }
}

TEST(DateTimeTest, DayOfWeek) {
    struct Case {
        int32_t year, month, day, weekday;
    };
    // Weekdays count from Sunday as 0. The years 1900 and 2100 are not leap years but 2000 is,
    // which covers the century rules.
    const Case cases[] = {
        {2016, 3, 10, 4}, {2016, 1, 1, 5}, {2016, 2, 29, 1}, {2000, 1, 1, 6}, {2000, 12, 31, 0},
        {1970, 1, 1, 4},  {2024, 2, 1, 4}, {2100, 3, 1, 1},  {1900, 1, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DayOfWeek(DateTime{c.year, c.month, c.day, 0, 0, 0, 0}), c.weekday)
            << c.year << "-" << c.month << "-" << c.day;
    // Extreme fields do not overflow.
    DayOfWeek(DateTime{INT32_MAX, INT32_MAX, INT32_MAX, 0, 0, 0, 0});
    // The results of these two calls are ignored because such dates have no meaningful weekday.
    DayOfWeek(DateTime{INT32_MIN, 1, INT32_MIN, 0, 0, 0, 0});
}

TEST(DateTimeTest, NegativeWeekdaySelectsNull) {
    const DateTime t{-400, 3, 1, 0, 0, 0, 0};
    // The text expected below depends on a negative weekday, so that is established first. The
    // three-letter form cuts the name to its first three characters, which turns "null" into
    // "nul".
    ASSERT_LT(DayOfWeek(t), 0);
    EXPECT_EQ(t.format(u"EEEE EEE E"), u"null nul null");
}

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override { ClockSeam::Reset(); }
};

TEST_F(ClockTest, NowReadsTheSeamOrTheSystem) {
    ClockSeam::SetLocalTime([] { return kSample; });
    EXPECT_EQ(DateTime::Now(), kSample);
    // A null function brings back the system's local time, so only plausible ranges can be checked
    // from here on.
    ClockSeam::SetLocalTime(nullptr);
    const DateTime now = DateTime::Now();
    EXPECT_GE(now.year, 2016);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.day >= 1 && now.day <= 31);
    EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
    EXPECT_TRUE(now.milliseconds >= 0 && now.milliseconds <= 999);
}

TEST_F(ClockTest, SystemClocksAreMonotonicAndAgree) {
    uint64_t lastUs = MonotonicMicroseconds(), lastNs = MonotonicNanoseconds();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t us = MonotonicMicroseconds(), ns = MonotonicNanoseconds();
        // Equality is allowed, as two reads may fall within the same tick.
        EXPECT_GE(us, lastUs);
        EXPECT_GE(ns, lastNs);
        lastUs = us;
        lastNs = ns;
    }
    // Read in order us, ns, us: the nanoseconds lie between.
    const uint64_t before = MonotonicMicroseconds();
    const uint64_t ns = MonotonicNanoseconds();
    const uint64_t after = MonotonicMicroseconds();
    EXPECT_GE(ns / 1000, before);
    EXPECT_LE(ns / 1000, after);
}

TEST_F(ClockTest, ConversionIsExactAfterLongUptime) {
    // A 10 MHz counter after 1000 hours: count * 10^9 would overflow 64 bits.
    const uint64_t frequency = 10000000;
    // This is 3,600,000 whole seconds plus 1,234,567 ticks of 100 ns. The rest makes 123,456,700
    // ns, which truncates to 123,456 us and 123 ms. The tick value 3,600,000,123 still fits in 32
    // bits.
    uint64_t count = frequency * 3600 * 1000 + 1234567;
    ClockSeam::SetCounter([&] { return count; }, frequency);
    EXPECT_EQ(MonotonicNanoseconds(), 3600000000000000ull + 123456700ull);
    EXPECT_EQ(MonotonicMicroseconds(), 3600000000000ull + 123456ull);
    EXPECT_EQ(TickMilliseconds(), uint32_t(3600000000ull + 123ull));
    const uint64_t before = MonotonicNanoseconds();
    // The counter captures count by reference, so one more tick moves the clock by exactly 100 ns
    // even at this size.
    count += 1;
    EXPECT_EQ(MonotonicNanoseconds() - before, 100u);

    // An odd frequency truncates.
    ClockSeam::SetCounter([] { return uint64_t(3); }, 3579545);
    EXPECT_EQ(MonotonicNanoseconds(), 838u);  // 3 / 3579545 s = 838.1 ns
    EXPECT_EQ(MonotonicMicroseconds(), 0u);

    // A frequency of 0 falls back to the system.
    ClockSeam::SetCounter([] { return uint64_t(5); }, 0);
    // The replaced counter would stay at 5, so a larger value shows that the system clock
    // answered.
    EXPECT_GT(MonotonicNanoseconds(), 5u);
}

TEST_F(ClockTest, TickWrapsAt32Bits) {
    // At a frequency of 1000 one count is one millisecond, so 2^32 + 5 keeps only its low 32 bits
    // and reads as 5.
    const uint64_t ms = (uint64_t(1) << 32) + 5;
    ClockSeam::SetCounter([&] { return ms; }, 1000);
    EXPECT_EQ(TickMilliseconds(), 5u);
}

}  // namespace
}  // namespace pex
