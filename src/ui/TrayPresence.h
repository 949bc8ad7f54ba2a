#pragma once

// The program's presence in the tray: the icon with its image and hint, its
// menu ("&Apri", "&Sospendi", "&Termina"), a single click that opens the menu
// and a double click that opens the window, the balloon notices, and which
// image an output failure leaves.

#include "manager/Contracts.h"
#include "ui/OutputAlarm.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace varlisk {

class IUserDialogs;

// The window as the tray sees it: what its menu and clicks do, and how a
// notice without an icon reaches the user.
struct TTrayPresenceWindow {
    QWidget* form = nullptr;        // owns the icon and its menu
    QAction* actSospendi = nullptr; // shared with the main menu
    std::function<void()> OpenWindow;
    std::function<void()> TerminateRequest;
    std::function<IUserDialogs&()> Dialogs;
    // Whether a tray host shows the icon; null asks QSystemTrayIcon.
    std::function<bool()> trayAvailable;
    // How long the start notice waits for the icon's place; 0 shows it at once.
    int startNoticeWaitMs = 0;
};

class TTrayPresence : public QObject {
    Q_OBJECT
public:
    // Makes the icon and its menu around the window's "&Sospendi".
    TTrayPresence(TTrayPresenceWindow window, QObject* parent);

    QSystemTrayIcon* Icon() const { return fIcon; }
    QMenu* Menu() const { return fMenu; }
    QAction* OpenAction() const { return fOpen; }           // "&Apri"
    QAction* TerminateAction() const { return fTerminate; } // "&Termina"

    // A balloon at the icon; without a visible icon, when forced, a message
    // box that does not wait for its OK.
    void ShowTrayNotice(const QString& title, const QString& text, bool force);
    // The start-up notice, once the icon has its place in the tray.
    void ShowStartNotice();
    void SetTrayHint(const QString& text);
    QString TrayHint() const { return fTrayHint; }
    void SetTrayImage(int index);
    int TrayImage() const { return fTrayImage; }
    // Whether a tray host shows the icon.
    bool TrayIconShown() const;
    void SetIconVisible(bool visible);
    void Hide();

    // Reading starts again: no output is failing any more.
    void ResetOutputAlarm();
    // Tray image 0 and the plain hint, or the error image while an output is failing.
    void SetTrayStateOk();
    // A delivery ended; a device in error or suspension keeps its own image.
    void OutputResult(const TOutputResult& result, bool deviceError, bool suspended);

    // Gathers the notices of one user action into one: a balloon replaces the
    // one before it, so a confirmation followed by an error would be lost.
    // While it lives, errors (forced notices) are kept and other notices
    // dropped; Show then gives the action's own text with the errors below it.
    class TOneNotice {
    public:
        explicit TOneNotice(TTrayPresence& tray);
        ~TOneNotice(); // without Show: the errors gathered so far, if any
        TOneNotice(const TOneNotice&) = delete;
        TOneNotice& operator=(const TOneNotice&) = delete;
        void Show(const QString& text);

    private:
        TTrayPresence& fTray;
        bool fShown = false;
    };

signals:
    // Every notice shown as a balloon or, forced, as a message box.
    void NoticeShown(const QString& title, const QString& text);

private:
    TTrayPresenceWindow fWindow;
    QSystemTrayIcon* fIcon = nullptr;
    QMenu* fMenu = nullptr;
    QAction* fOpen = nullptr;
    QAction* fTerminate = nullptr;
    QTimer* fTrayClickTimer = nullptr;
    int fTrayImage = 0;
    QString fTrayHint;
    TOutputAlarm fOutputAlarm;
    std::optional<QStringList> fGathered; // errors while a TOneNotice lives
};

} // namespace varlisk
