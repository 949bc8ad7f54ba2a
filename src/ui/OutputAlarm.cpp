/*
 * Keeps one failure text per output kind and turns each delivery result into a tray reaction. A
 * failure sets the error image and, at most once per balloon interval, a balloon; a success clears
 * only that output's entry and restores the normal image once no entry is left.
 */
#include "ui/OutputAlarm.h"

#include "manager/Outputs.h"
#include "system/Cp1252.h"

#include <chrono>

namespace varlisk {

QString OutputFailureNotice(const TOutputResult& result) {
    QString detail = FromCp1252(result.message);
    // The log line's prefix ("TCP ERROR: ") is for the log; the clerk reads what failed and what to check.
    const qsizetype colon = detail.indexOf(QStringLiteral("ERROR: "));
    // Example: "TCP ERROR: connection refused" keeps "connection refused"; 7 is the length of
    // "ERROR: ".
    if (colon >= 0)
        detail = detail.mid(colon + 7);
    const char* notice = OutputRow(result.kind).failureNotice;
    return notice ? FromCp1252(notice).arg(detail) : detail;
}

TOutputAlarm::TOutputAlarm(TClock clock) : fClock(std::move(clock)) {
    if (!fClock)
        fClock = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
}

bool TOutputAlarm::Failing() const {
    for (const QString& f : fFailures)
        if (!f.isEmpty())
            return true;
    return false;
}

TOutputAlarm::TReaction TOutputAlarm::Report(const TOutputResult& result) {
    TReaction r;
    QString& mine = fFailures.at(static_cast<size_t>(result.kind));
    if (result.ok) {
        if (mine.isEmpty())
            return r;
        // Checked before clearing: if the recovering output owned the shown text, that text is
        // replaced by the still-failing output with the highest index.
        const bool wasLatest = mine == fLastFailure;
        mine.clear();
        if (!Failing()) {
            fLastFailure.clear();
            r.image = TReaction::Image::Normal;
        } else if (wasLatest) {
            for (const QString& f : fFailures)
                if (!f.isEmpty())
                    fLastFailure = f;
        }
        return r;
    }
    fLastFailure = FromCp1252(result.message);
    // An empty entry means not failing, so a failure always stores some text.
    if (fLastFailure.isEmpty())
        fLastFailure = QStringLiteral("?");
    mine = fLastFailure;
    r.image = TReaction::Image::Error;
    const int64_t now = fClock();
    if (!fLastBalloon || now - *fLastBalloon >= kBalloonIntervalMs) {
        fLastBalloon = now;
        r.balloon = OutputFailureNotice(result);
    }
    return r;
}

void TOutputAlarm::Reset() {
    fFailures = {};
    fLastFailure.clear();
}

} // namespace varlisk
