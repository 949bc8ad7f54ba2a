#pragma once

// The two read-only pages: "Dati tessera" shows the last card read, and
// "Log Eventi" the newest event-log lines first.

#include <QObject>
#include <QStringList>

namespace varlisk {

class TCardValues;
class TfrmMainVarlisk;

class TCardLogPages : public QObject {
public:
    explicit TCardLogPages(TfrmMainVarlisk& window);

    // A card was read (main thread).
    void CardDataHandler(const TCardValues& values);
    // The log lines written since the last call, at the top of the log page.
    void FeedLog();
    void ClearLogPage();
    QStringList LogPageLines() const;

private:
    TfrmMainVarlisk& fWindow;
};

} // namespace varlisk
