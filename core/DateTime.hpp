#pragma once
// Local date and time (no time zone) and its text form.

#include <cstdint>

#include "core/String.hpp"

namespace pex {

struct DateTime {
    int32_t year = 0;
    int32_t month = 0;  // 1 to 12
    int32_t day = 0;    // 1 to 31
    int32_t hour = 0;   // 0 to 23
    int32_t minute = 0;
    int32_t second = 0;
    int32_t milliseconds = 0;  // 0 to 999

    // The local time now (see ClockSeam in core/Clock.hpp for tests).
    static DateTime Now();

    // Letters run together name a field: yyyy yy y (year), MMMM MMM MM M
    // (month name, short name, number), dd d, EEEE EEE (weekday name, short
    // name), E (Japanese short weekday), a (AM/PM), HH H, hh h (12-hour),
    // mm, ss, S SS SSS (tenths, hundredths, milliseconds). A run that is
    // none of these gives nothing. Text between apostrophes is copied as it
    // stands, and "''" gives one apostrophe. Example: "yyyy/M/d HH:mm:ss".
    String format(StringView pattern) const;

    bool operator==(const DateTime&) const = default;
};

// 0 = Sunday to 6 = Saturday for the Gregorian calendar; a negative result
// (years before 1) stands for no weekday.
int32_t DayOfWeek(const DateTime& date);

}  // namespace pex
