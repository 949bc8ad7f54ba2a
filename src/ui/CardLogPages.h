#pragma once

// The two read-only pages: "Dati tessera" shows the last card read, and
// "Log Eventi" the newest event-log lines first.

#include <QObject>
#include <QStringList>
#include <array>
#include <functional>

class QLineEdit;
class QPlainTextEdit;

namespace varlisk {

class TCardValues;
class TTSManager;

// The window as the two pages see it: their controls, and what a read asks
// of the profiles and the tray.
struct TCardLogPagesWindow {
    // "Codice Fiscale" ... "Residenza"
    std::array<QLineEdit*, 12> cardFields{};
    QPlainTextEdit* logView = nullptr;
    std::function<TTSManager&()> Manager;
    // The profile named by the forced-profile file, if any.
    std::function<void()> ApplyForcedProfile;
    std::function<void(const QString& title, const QString& text, bool force)> ShowTrayNotice;
};

class TCardLogPages : public QObject {
public:
    TCardLogPages(TCardLogPagesWindow window, QObject* parent);

    // A card was read (main thread).
    void CardDataHandler(const TCardValues& values);
    // The log lines written since the last call, at the top of the log page.
    void FeedLog();
    void ClearLogPage();
    QStringList LogPageLines() const;

private:
    TCardLogPagesWindow fWindow;
};

} // namespace varlisk
