/*
 * Gives the local date and time, either from the system clock or from a source installed for
 * tests, and formats dates for display and logs. LocalNow checks the test source under a mutex and
 * falls back to the system clock; Today keeps only the date part.
 */
#include "system/Clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace varlisk {

namespace {
std::mutex gSourceLock;
std::function<TDateTime()> gSource;

TDateTime SystemLocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r counts years from 1900 and months from 0, hence the +1900 and +1 below.
    localtime_r(&now, &tm);
    return TDateTime{{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, tm.tm_hour, tm.tm_min, tm.tm_sec};
}
} // namespace

TDateTime LocalNow() {
    {
        std::lock_guard lock(gSourceLock);
        // The source is called while the non-recursive lock is held, so a source that itself calls
        // LocalNow or SetNowSourceForTests would block forever.
        if (gSource)
            return gSource();
    }
    return SystemLocalNow();
}

TDate Today() {
    return LocalNow().date;
}

void SetNowSourceForTests(std::function<TDateTime()> source) {
    std::lock_guard lock(gSourceLock);
    gSource = std::move(source);
}

std::string FormatDate(const TDate& d) {
    char buf[32];
    // Day first, zero-padded: day 5, month 3, year 987 gives "05/03/0987".
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d.day, d.month, d.year);
    return buf;
}

std::string FormatDateTime(const TDateTime& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", t.date.day, t.date.month, t.date.year, t.hour,
                  t.minute, t.second);
    return buf;
}

bool IsValidDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int dim = kDays[month - 1];
    // Gregorian leap rule: 2000 and 2024 get a 29th of February, 1900 does not.
    if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)))
        dim = 29;
    return day <= dim;
}

int64_t TickCountMs() {
    using namespace std::chrono;
    // steady_clock does not move back when the wall clock is set back, so the difference of two
    // readings measures elapsed time.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace varlisk
