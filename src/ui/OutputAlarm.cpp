#include "ui/OutputAlarm.h"

#include "system/Cp1252.h"

#include <chrono>

namespace varlisk {

TOutputAlarm::TOutputAlarm(TClock clock) : fClock(std::move(clock)) {
    if (!fClock)
        fClock = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
}

TOutputAlarm::TReaction TOutputAlarm::Report(const TOutputResult& result) {
    TReaction r;
    if (result.ok) {
        if (fFailing) {
            fFailing = false;
            fLastFailure.clear();
            r.image = TReaction::Image::Normal;
        }
        return r;
    }
    fFailing = true;
    fLastFailure = FromCp1252(result.message);
    r.image = TReaction::Image::Error;
    const int64_t now = fClock();
    if (!fLastBalloon || now - *fLastBalloon >= kBalloonIntervalMs) {
        fLastBalloon = now;
        r.balloon = fLastFailure;
    }
    return r;
}

void TOutputAlarm::Reset() {
    fFailing = false;
    fLastFailure.clear();
}

} // namespace varlisk
