#include "ui/TrayPresence.h"

#include "ui/Application.h"
#include "ui/Images.h"
#include "ui/UserDialogs.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>

namespace varlisk {

TTrayPresence::TTrayPresence(TTrayPresenceWindow window, QObject* parent)
    : QObject(parent), fWindow(std::move(window)) {
    fIcon = new QSystemTrayIcon(::varlisk::TrayImage(0), fWindow.form);
    fMenu = new QMenu(fWindow.form);
    fOpen = fMenu->addAction(QStringLiteral("&Apri"));
    QFont bold = fOpen->font();
    bold.setBold(true);
    fOpen->setFont(bold);
    fMenu->setDefaultAction(fOpen);
    fMenu->addSeparator();
    fMenu->addAction(fWindow.actSospendi);
    fMenu->addSeparator();
    fTerminate = fMenu->addAction(QStringLiteral("&Termina"));
    fIcon->setContextMenu(fMenu);
    fIcon->setToolTip(AppTitle());
    fTrayHint = AppTitle();

    connect(fOpen, &QAction::triggered, this, Guarded([this] { fWindow.OpenWindow(); }));
    connect(fTerminate, &QAction::triggered, this, Guarded([this] { fWindow.TerminateRequest(); }));

    // A single click opens the same menu as the right button; a double click
    // opens the window, so the menu waits until it is clear which one it was.
    fTrayClickTimer = new QTimer(this);
    fTrayClickTimer->setSingleShot(true);
    fTrayClickTimer->setInterval(QApplication::doubleClickInterval());
    connect(fTrayClickTimer, &QTimer::timeout, this, [this] { fMenu->popup(QCursor::pos()); });
    connect(fIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) {
            fTrayClickTimer->stop();
            Guarded([this] { fWindow.OpenWindow(); })();
        } else if (reason == QSystemTrayIcon::Trigger) {
            fTrayClickTimer->start();
        }
    });
}

bool TTrayPresence::TrayIconShown() const {
    const auto& available = fWindow.trayAvailable;
    const bool host = available ? available() : QSystemTrayIcon::isSystemTrayAvailable();
    return host && fIcon && fIcon->isVisible();
}

void TTrayPresence::SetIconVisible(bool visible) {
    fIcon->setVisible(visible);
}

void TTrayPresence::Hide() {
    if (fIcon)
        fIcon->hide();
}

void TTrayPresence::ShowTrayNotice(const QString& title, const QString& text, bool force) {
    if (fGathered) {
        if (force && !fGathered->contains(text))
            fGathered->append(text);
        return;
    }
    if (TrayIconShown()) {
        fIcon->showMessage(title, text, QSystemTrayIcon::NoIcon, 5000);
        emit NoticeShown(title, text);
    } else if (force) {
        emit NoticeShown(title, text);
        // Reading goes on while it is shown: a box waiting for its OK here,
        // inside a poll, held up every read behind it.
        fWindow.Dialogs().InformWithoutWaiting(text);
    }
}

TTrayPresence::TOneNotice::TOneNotice(TTrayPresence& tray) : fTray(tray) {
    fTray.fGathered.emplace();
}

TTrayPresence::TOneNotice::~TOneNotice() {
    if (fShown)
        return;
    const QStringList errors = fTray.fGathered.value_or(QStringList());
    fTray.fGathered.reset();
    if (!errors.isEmpty())
        fTray.ShowTrayNotice(AppTitle(), errors.join(QLatin1Char('\n')), true);
}

void TTrayPresence::TOneNotice::Show(const QString& text) {
    const QStringList errors = fTray.fGathered.value_or(QStringList());
    fTray.fGathered.reset();
    fShown = true;
    fTray.ShowTrayNotice(AppTitle(), (QStringList{text} + errors).join(QLatin1Char('\n')), !errors.isEmpty());
}

void TTrayPresence::ShowStartNotice() {
    const QString text = QStringLiteral("In esecuzione");
    const int waitMs = fWindow.startNoticeWaitMs;
    if (waitMs <= 0 || !TrayIconShown()) {
        ShowTrayNotice(AppTitle(), text, false);
        return;
    }
    // A balloon asked for before the tray host has embedded the icon is drawn
    // at a corner of the screen, far from the icon: wait until the icon has
    // its place (a desktop that never tells where it is gets the notice after
    // the wait anyway).
    auto* poll = new QTimer(this);
    poll->setInterval(100);
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    connect(poll, &QTimer::timeout, this, [this, poll, waited, text, waitMs] {
        const QRect where = fIcon->geometry();
        const bool placed = where.isValid() && !where.isEmpty() && where.topLeft() != QPoint(0, 0);
        if (!placed && waited->elapsed() < waitMs)
            return;
        poll->stop();
        poll->deleteLater();
        if (placed)
            // The host maps the icon a moment after it says where it goes.
            QTimer::singleShot(300, this, [this, text] { ShowTrayNotice(AppTitle(), text, false); });
        else
            ShowTrayNotice(AppTitle(), text, false);
    });
    poll->start();
}

void TTrayPresence::SetTrayHint(const QString& text) {
    fTrayHint = text;
    if (fIcon)
        fIcon->setToolTip(text);
}

void TTrayPresence::SetTrayImage(int index) {
    if (fTrayImage == index)
        return;
    fTrayImage = index;
    fIcon->setIcon(::varlisk::TrayImage(index));
}

void TTrayPresence::ResetOutputAlarm() {
    fOutputAlarm.Reset();
}

void TTrayPresence::SetTrayStateOk() {
    if (fOutputAlarm.Failing()) {
        SetTrayImage(1);
        SetTrayHint(AppTitle() + QStringLiteral(" - ") + fOutputAlarm.LastFailure());
        return;
    }
    SetTrayImage(0);
    SetTrayHint(AppTitle());
}

void TTrayPresence::OutputResult(const TOutputResult& result, bool deviceError, bool suspended) {
    const auto reaction = fOutputAlarm.Report(result);
    if (!suspended && !deviceError && reaction.image != TOutputAlarm::TReaction::Image::Keep)
        SetTrayStateOk();
    else if (!suspended && reaction.image == TOutputAlarm::TReaction::Image::Error)
        SetTrayImage(1);
    if (!reaction.balloon.isEmpty())
        ShowTrayNotice(AppTitle(), reaction.balloon, false);
}

} // namespace varlisk
