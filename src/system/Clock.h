#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace varlisk {

struct TDate {
    int year = 0;
    int month = 0;
    int day = 0;
    bool operator==(const TDate&) const = default;
};

struct TDateTime {
    TDate date;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Local date and time. Tests replace the source so that ages, the century
// rule and time stamps do not depend on the day the tests run.
TDateTime LocalNow();
TDate Today();
void SetNowSourceForTests(std::function<TDateTime()> source);

// "dd/mm/yyyy" and "dd/mm/yyyy hh:nn:ss".
std::string FormatDate(const TDate& d);
std::string FormatDateTime(const TDateTime& t);

bool IsValidDate(int year, int month, int day);

// Monotonic milliseconds, 64 bits so it never wraps in practice.
int64_t TickCountMs();

} // namespace varlisk
