/*
 * Turns a date and time into text by walking a pattern one character at a time, and works out
 * weekdays by arithmetic alone. DateTime::format gathers equal letters into a run and hands each
 * finished run to AppendToken, which finds it in a table and appends the matching field. Other
 * characters are copied straight to the output, and apostrophes switch the letter handling off and
 * on. Weekday names come from DayOfWeek through an index that has a spare entry for results
 * outside 0 to 6.
 */
#include "core/DateTime.hpp"

#include <array>

#include "core/Format.hpp"

namespace pex {

namespace {

constexpr StringView kMonthNames[12] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                        u"July",    u"August",   u"September", u"October", u"November", u"December"};
constexpr StringView kAmPm[2] = {u"AM", u"PM"};
// Index 7 is the entry WeekdayIndex picks when there is no valid weekday; the Japanese table below
// has to keep the same layout.
constexpr StringView kWeekdayNames[8] = {u"Sunday",   u"Monday", u"Tuesday",  u"Wednesday",
                                         u"Thursday", u"Friday", u"Saturday", u"null"};
constexpr StringView kWeekdayShortJa[8] = {u"日", u"月", u"火", u"水", u"木", u"金", u"土", u"null"};

// The enumerators double as indexes into kTokens, so both lists must stay in the same order.
enum Token {
    yyyy, yy, y, MMMM, MMM, MM, M, dd, d, EEEE, EEE, E, a, HH, H, hh, h, mm, ss, S, SS, SSS, kTokenCount
};
constexpr StringView kTokens[kTokenCount] = {u"yyyy", u"yy", u"y",  u"MMMM", u"MMM", u"MM", u"M",  u"dd",
                                             u"d",    u"EEEE", u"EEE", u"E",  u"a",   u"HH", u"H",  u"hh",
                                             u"h",    u"mm", u"ss", u"S",    u"SS",  u"SSS"};

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// An out-of-range month names nothing.
StringView MonthName(int32_t month) { return month >= 1 && month <= 12 ? kMonthNames[month - 1] : StringView(); }

size_t WeekdayIndex(const DateTime& t) {
    const int32_t w = DayOfWeek(t);
    return w >= 0 && w < 7 ? size_t(w) : 7;
}

String Number(int32_t v) { return Format(v); }
String Padded(int32_t v, uint32_t width) { return Format(v).paddedLeft(width, u'0'); }

// The whole run has to match a token. "yyyyy" is not split into "yyyy" and "y": the search ends at
// kTokenCount and nothing is appended.
void AppendToken(String& out, StringView run, const DateTime& t) {
    int index = 0;
    while (index < kTokenCount && kTokens[index] != run) ++index;
    switch (index) {
        case yyyy: out += Padded(t.year, 4); break;
        case yy: out += Padded(t.year % 100, 2); break;
        case y: out += Number(t.year); break;
        case MMMM: out += MonthName(t.month); break;
        case MMM: out += MonthName(t.month).substr(0, 3); break;
        case MM: out += Padded(t.month, 2); break;
        case M: out += Number(t.month); break;
        case dd: out += Padded(t.day, 2); break;
        case d: out += Number(t.day); break;
        case EEEE: out += kWeekdayNames[WeekdayIndex(t)]; break;
        case EEE: out += kWeekdayNames[WeekdayIndex(t)].substr(0, 3); break;
        case E: out += kWeekdayShortJa[WeekdayIndex(t)]; break;
        case a: out += kAmPm[t.hour < 12 ? 0 : 1]; break;
        case HH: out += Padded(t.hour, 2); break;
        case H: out += Number(t.hour); break;
        // The remainder runs from 0 to 11, so midnight and noon both give "00" and 13 gives "01".
        case hh: out += Padded(t.hour % 12, 2); break;
        case h: out += Number(t.hour % 12); break;
        case mm: out += Padded(t.minute, 2); break;
        case ss: out += Padded(t.second, 2); break;
        // Integer division drops the finer digits: 987 milliseconds give 9 here, 98 for SS and 987
        // for SSS.
        case S: out += Number(t.milliseconds / 100); break;
        case SS: out += Padded(t.milliseconds / 10, 2); break;
        case SSS: out += Padded(t.milliseconds, 3); break;
        default: break;  // not a token: nothing
    }
}

}  // namespace

String DateTime::format(StringView pattern) const {
    String out;
    String run;
    bool quoted = false;
    char16_t previous = 0;
    const auto flush = [&] {
        if (!run.empty()) {
            AppendToken(out, run, *this);
            run.clear();
        }
    };
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern[i];
        if (IsAsciiLetter(c) && !quoted) {
            // A change of letter ends the run, so "HHmm" becomes HH and then mm without a
            // separator.
            if (c != previous) flush();
            run.push_back(c);
        } else {
            flush();
            if (c == u'\'') {
                // A doubled apostrophe is tested first, inside and outside quoted text alike;
                // skipping its second half keeps the quoted state unchanged.
                if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
                    out.push_back(u'\'');
                    ++i;
                } else {
                    quoted = !quoted;
                }
            } else {
                out.push_back(c);
            }
        }
        previous = c;
    }
    // A pattern may end in a letter, and that last run is still waiting to be written.
    flush();
    return out;
}

int32_t DayOfWeek(const DateTime& date) {
    // 64-bit so that no field value can overflow; C++ division truncates, as
    // the formula expects.
    const int64_t month = date.month, day = date.day;
    // January and February count as months 13 and 14 of the year before, which turns the 8 of the
    // general formula into 164 (13 * 12 + 8). For 1 January 2000, y is 1999 and the sum is 1999 +
    // 35 + 4 + 499 + 1 - 19 = 2519, whose remainder by 7 is 6, Saturday.
    if (date.month == 1 || date.month == 2) {
        const int64_t y = int64_t(date.year) - 1;
        return int32_t((y + (13 * month + 164) / 5 + y / 400 + y / 4 + day - y / 100) % 7);
    }
    const int64_t year = date.year;
    // For 1 March 2024 the sum is 9 + 5 + 506 + 1 + 2024 - 20 = 2525, and the remainder 5 is
    // Friday.
    return int32_t(((13 * month + 8) / 5 + year / 400 + year / 4 + day + year - year / 100) % 7);
}

}  // namespace pex
