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
#include <optional>

class QTimer;

namespace varlisk {

class TfrmMainVarlisk;

class TTrayPresence : public QObject {
    Q_OBJECT
public:
    // Makes the icon and its menu (in the window's widgets); the window's
    // "&Sospendi" must exist.
    explicit TTrayPresence(TfrmMainVarlisk& window);

    // A balloon at the icon; without a visible icon, a message box when forced.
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

private:
    TfrmMainVarlisk& fWindow;
    QTimer* fTrayClickTimer = nullptr;
    int fTrayImage = 0;
    QString fTrayHint;
    TOutputAlarm fOutputAlarm;
    std::optional<QStringList> fGathered; // errors while a TOneNotice lives
};

} // namespace varlisk
