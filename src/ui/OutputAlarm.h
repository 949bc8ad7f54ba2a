#pragma once

// What the tray does about the file, TCP and UDP deliveries: a failure turns
// the icon to its error image and shows a balloon (at most one a minute, so
// a receiver that stays down does not bury the desktop in notices); the
// image stays until every output that failed has delivered again, since the
// file and UDP outputs succeeding beside a dead TCP receiver say nothing
// about it. Logging stays with the workers.

#include "manager/Contracts.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace varlisk {

// The balloon of a failed delivery: what failed, the cause, what to check.
QString OutputFailureNotice(const TOutputResult& result);

class TOutputAlarm {
public:
    static constexpr int64_t kBalloonIntervalMs = 60000;
    // Monotonic milliseconds; tests pass their own.
    using TClock = std::function<int64_t()>;

    struct TReaction {
        enum class Image { Keep, Error, Normal };
        Image image = Image::Keep;
        QString balloon; // empty: no balloon
    };

    explicit TOutputAlarm(TClock clock = {});

    TReaction Report(const TOutputResult& result);
    // An output's delivery failed and none of that output has succeeded since.
    bool Failing() const;
    // The latest failure of an output still failing.
    const QString& LastFailure() const { return fLastFailure; }
    // A new configuration: nothing is known about the outputs any more. The
    // balloon interval keeps running.
    void Reset();

private:
    TClock fClock;
    std::array<QString, kOutputKindCount> fFailures; // by output; empty: not failing
    QString fLastFailure;
    std::optional<int64_t> fLastBalloon;
};

} // namespace varlisk
