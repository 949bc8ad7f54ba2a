#include "ui/OutputAlarm.h"

#include "system/Cp1252.h"

#include <chrono>

namespace varlisk {

QString OutputFailureNotice(const TOutputResult& result) {
    QString detail = FromCp1252(result.message);
    // The log line's prefix ("TCP ERROR: ") is for the log; the clerk reads what failed and what to check.
    const qsizetype colon = detail.indexOf(QStringLiteral("ERROR: "));
    if (colon >= 0)
        detail = detail.mid(colon + 7);
    switch (result.kind) {
    case TOutputResult::Kind::Tcp:
        return QStringLiteral("Invio TCP non riuscito (%1). Controllare che il programma che riceve i dati sia "
                              "avviato e l'indirizzo nella pagina TCP")
            .arg(detail);
    case TOutputResult::Kind::Udp:
        return QStringLiteral("Invio UDP non riuscito (%1). Controllare la rete e l'indirizzo nella pagina UDP")
            .arg(detail);
    case TOutputResult::Kind::File:
        break;
    }
    return QStringLiteral("Salvataggio su file non riuscito (%1). Controllare la cartella nella pagina File")
        .arg(detail);
}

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
        r.balloon = OutputFailureNotice(result);
    }
    return r;
}

void TOutputAlarm::Reset() {
    fFailing = false;
    fLastFailure.clear();
}

} // namespace varlisk
