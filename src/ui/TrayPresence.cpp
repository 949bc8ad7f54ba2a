#include "ui/TrayPresence.h"

#include "ui/Application.h"
#include "ui/Images.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>

namespace varlisk {

TTrayPresence::TTrayPresence(TfrmMainVarlisk& window) : QObject(&window), fWindow(window) {
    TMainWidgets& ui = fWindow.ui;
    ui.trayIcon = new QSystemTrayIcon(::varlisk::TrayImage(0), &fWindow);
    ui.trayMenu = new QMenu(&fWindow);
    ui.actApri = ui.trayMenu->addAction(QStringLiteral("&Apri"));
    QFont bold = ui.actApri->font();
    bold.setBold(true);
    ui.actApri->setFont(bold);
    ui.trayMenu->setDefaultAction(ui.actApri);
    ui.trayMenu->addSeparator();
    ui.trayMenu->addAction(ui.actSospendi);
    ui.trayMenu->addSeparator();
    ui.actTrayTermina = ui.trayMenu->addAction(QStringLiteral("&Termina"));
    ui.trayIcon->setContextMenu(ui.trayMenu);
    ui.trayIcon->setToolTip(AppTitle());
    fTrayHint = AppTitle();

    connect(ui.actApri, &QAction::triggered, this, Guarded([this] { fWindow.OpenWindow(); }));
    connect(ui.actTrayTermina, &QAction::triggered, this, Guarded([this] { fWindow.TerminateRequest(); }));

    // A single click opens the same menu as the right button; a double click
    // opens the window, so the menu waits until it is clear which one it was.
    fTrayClickTimer = new QTimer(this);
    fTrayClickTimer->setSingleShot(true);
    fTrayClickTimer->setInterval(QApplication::doubleClickInterval());
    connect(fTrayClickTimer, &QTimer::timeout, this, [this] { fWindow.ui.trayMenu->popup(QCursor::pos()); });
    connect(ui.trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) {
            fTrayClickTimer->stop();
            Guarded([this] { fWindow.OpenWindow(); })();
        } else if (reason == QSystemTrayIcon::Trigger) {
            fTrayClickTimer->start();
        }
    });
}

bool TTrayPresence::TrayIconShown() const {
    const auto& available = fWindow.Options().trayAvailable;
    const bool host = available ? available() : QSystemTrayIcon::isSystemTrayAvailable();
    return host && fWindow.ui.trayIcon && fWindow.ui.trayIcon->isVisible();
}

void TTrayPresence::SetIconVisible(bool visible) {
    fWindow.ui.trayIcon->setVisible(visible);
}

void TTrayPresence::Hide() {
    if (fWindow.ui.trayIcon)
        fWindow.ui.trayIcon->hide();
}

void TTrayPresence::ShowTrayNotice(const QString& title, const QString& text, bool force) {
    if (fGathered) {
        if (force && !fGathered->contains(text))
            fGathered->append(text);
        return;
    }
    if (TrayIconShown()) {
        fWindow.ui.trayIcon->showMessage(title, text, QSystemTrayIcon::NoIcon, 5000);
        emit fWindow.TrayNoticeShown(title, text);
    } else if (force) {
        emit fWindow.TrayNoticeShown(title, text);
        fWindow.Dialogs().Inform(nullptr, text);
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
    const int waitMs = fWindow.Options().startNoticeWaitMs;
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
        const QRect where = fWindow.ui.trayIcon->geometry();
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
    if (fWindow.ui.trayIcon)
        fWindow.ui.trayIcon->setToolTip(text);
}

void TTrayPresence::SetTrayImage(int index) {
    if (fTrayImage == index)
        return;
    fTrayImage = index;
    fWindow.ui.trayIcon->setIcon(::varlisk::TrayImage(index));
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
