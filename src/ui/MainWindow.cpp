#include "ui/MainWindow.h"

#include "card/PlaceTables.h"
#include "core/FrontEndLoop.h"
#include "outputs/SendKeys.h"
#include "platform/x11/GlobalHotKeys.h"
#include "platform/x11/X11Windows.h"
#include "system/Cp1252.h"
#include "system/Log.h"
#include "system/OSInterface.h"
#include "ui/Application.h"
#include "ui/Autostart.h"
#include "ui/CommandLine.h"
#include "ui/Images.h"
#include "ui/TemplateEditing.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSessionManager>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <exception>
#include <memory>

namespace varlisk {

TfrmMainVarlisk::TfrmMainVarlisk(TMainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), fOptions(std::move(options)) {
    fDialogs = fOptions.dialogs ? fOptions.dialogs : std::make_shared<TQtUserDialogs>();
    setWindowTitle(QStringLiteral("Varlisk3 - Tessera Sanitaria / CF"));
    setWindowIcon(AppIcon());

    BuildMenus();
    BuildPages();
    BuildStatusBar();
    BuildTray();
    ConnectChangeTracking();
    // Lists, highlighting, "&Inserisci" and the "&Modifica" focus handler.
    fTemplateEditing = new TTemplateEditing(*this);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, Guarded([this] { Timer1Timer(); }));
    TimerCNS = MakeManagerPollTimer(this, Guarded([this] {
                                        if (TSManager)
                                            TSManager->TimerCns();
                                    }));

    if (fOptions.globalHotKeys) {
        fHotKeys = new TGlobalHotKeys(this);
        connect(fHotKeys, &TGlobalHotKeys::Activated, this,
                [this](int id) { Guarded([this, id] { HotKeyActivated(id); })(); });
    }

    // The end of the desktop session ends the program without questions.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { Terminate(); });

    // The client area of the original window, centred on the screen.
    resize(897, 517 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    ui.PageControl1->setCurrentIndex(pgOptions);
    ui.advancedPages->setCurrentIndex(apTcp);
    SetPagesEnabled(false);
    ui.statusPanels[3]->setText(QStringLiteral("MODIFICHE: DISABILITATE"));
}

TfrmMainVarlisk::~TfrmMainVarlisk() {
    if (fTemplateEditing)
        fTemplateEditing->Detach();
    // Ending must not be stopped by a device that fails to close.
    try {
        if (fHotKeys)
            fHotKeys->UnregisterAll();
        StopReading();
        QThread::yieldCurrentThread();
        if (TSManager)
            TSManager->OnCardReaded = nullptr;
        TSManager.reset();
    } catch (...) {
    }
    if (ui.trayIcon)
        ui.trayIcon->hide();
}

std::string TfrmMainVarlisk::DataPath() const {
    if (!fOptions.dataPath.empty())
        return fOptions.dataPath;
    if (auto* os = OSInterface())
        return os->GetDataPath();
    return DefaultDataPath();
}

QString TfrmMainVarlisk::ExecutablePath() const {
    return fOptions.executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : fOptions.executablePath;
}

void TfrmMainVarlisk::FormCreate() {
    SetTrayHint(AppTitle());

    TSManager = std::make_unique<TTSManager>(fOptions.collaborators);
    if (!fOptions.dataPath.empty())
        TSManager->SetDataPathForTests(fOptions.dataPath);
    TSManager->OnCardReaded = [this](TTSManager&, const TCardValues& v) { CardDataHandler(v); };
    TSManager->OnDispoState = [this](TTSManager&, int dispo, bool isok, const std::string& desc) {
        OnDispoState(dispo, isok, desc);
    };
    TSManager->OnDispoError = [this](TTSManager&, int dispo, const std::string& desc) { OnDispoError(dispo, desc); };
    TSManager->OnOutputResult = [this](TTSManager&, const TOutputResult& r) { OnOutputResult(r); };
    TSManager->OnSmartReaderChanged = [this] { ReaderListChanged(); };
    TSManager->OnException = [](const std::exception& e) { ShowApplicationError(e); };

    LoadShippedPlaceTables();
    RebuildProfileMenu();
    fFirstRun = !ReloadConfiguration();
    FillControlsFromConfig();

    if (fHotKeys)
        fHotKeys->Register(0, hkControl | hkAlt, TGlobalHotKeys::KeysymOfVirtualKey(vk::Escape));

    {
        const bool wasLoading = isloading;
        isloading = true;
        ui.ckAutostart->setChecked(ReadAutostartEnabled(ExecutablePath()));
        isloading = wasLoading;
    }
    TSManager->Cfg.autostart = ui.ckAutostart->isChecked();

    ui.trayIcon->setVisible(!TSManager->Cfg.hideicon);

    // Errors of the start are shown once the program is up (see StartReading).
    TDeferredErrors deferred;
    std::exception_ptr failure;
    try {
        TSLog("Start");
        RefreshReaderLists(true);
        CheckOldVersion();
        if (!TSManager->Cfg.modifichedisab) {
            try {
                EnableEditing(true);
            } catch (const std::exception& e) {
                ShowApplicationError(e);
            }
        }
        StartReading();
    } catch (...) {
        failure = std::current_exception();
    }
    ui.trayIcon->setVisible(!TSManager->Cfg.hideicon);
    ShowStartNotice();
    // Without a tray host the icon cannot be clicked: the window is the only way in.
    const bool noTrayHost = !TSManager->Cfg.hideicon && !TrayIconShown();
    if (fFirstRun || noTrayHost || fOptions.showAtStart)
        show();
    fCreated = true;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            ShowApplicationError(e);
        }
    }
}

// ---- tray

void TfrmMainVarlisk::BuildTray() {
    ui.trayIcon = new QSystemTrayIcon(::varlisk::TrayImage(0), this);
    ui.trayMenu = new QMenu(this);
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

    connect(ui.actApri, &QAction::triggered, this, Guarded([this] { OpenWindow(); }));
    connect(ui.actTrayTermina, &QAction::triggered, this, Guarded([this] { TerminateRequest(); }));

    // A single click opens the same menu as the right button; a double click
    // opens the window, so the menu waits until it is clear which one it was.
    fTrayClickTimer = new QTimer(this);
    fTrayClickTimer->setSingleShot(true);
    fTrayClickTimer->setInterval(QApplication::doubleClickInterval());
    connect(fTrayClickTimer, &QTimer::timeout, this, [this] { ui.trayMenu->popup(QCursor::pos()); });
    connect(ui.trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) {
            fTrayClickTimer->stop();
            Guarded([this] { OpenWindow(); })();
        } else if (reason == QSystemTrayIcon::Trigger) {
            fTrayClickTimer->start();
        }
    });
}

bool TfrmMainVarlisk::TrayIconShown() const {
    const bool host = fOptions.trayAvailable ? fOptions.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    return host && ui.trayIcon && ui.trayIcon->isVisible();
}

void TfrmMainVarlisk::ShowTrayNotice(const QString& title, const QString& text, bool force) {
    if (TrayIconShown()) {
        ui.trayIcon->showMessage(title, text, QSystemTrayIcon::NoIcon, 5000);
        emit TrayNoticeShown(title, text);
    } else if (force) {
        emit TrayNoticeShown(title, text);
        fDialogs->Inform(nullptr, text);
    }
}

void TfrmMainVarlisk::ShowStartNotice() {
    const QString text = QStringLiteral("In esecuzione");
    if (fOptions.startNoticeWaitMs <= 0 || !TrayIconShown()) {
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
    connect(poll, &QTimer::timeout, this, [this, poll, waited, text] {
        const QRect where = ui.trayIcon->geometry();
        const bool placed = where.isValid() && !where.isEmpty() && where.topLeft() != QPoint(0, 0);
        if (!placed && waited->elapsed() < fOptions.startNoticeWaitMs)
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

void TfrmMainVarlisk::SetTrayHint(const QString& text) {
    fTrayHint = text;
    if (ui.trayIcon)
        ui.trayIcon->setToolTip(text);
}

QString TfrmMainVarlisk::TrayHint() const {
    return fTrayHint;
}

void TfrmMainVarlisk::SetTrayImage(int index) {
    if (fTrayImage == index)
        return;
    fTrayImage = index;
    ui.trayIcon->setIcon(::varlisk::TrayImage(index));
}

QString TfrmMainVarlisk::StatusText(int panel) const {
    return ui.statusPanels.at(static_cast<size_t>(panel))->text();
}

// ---- reading

void TfrmMainVarlisk::StartReading() {
    fOutputAlarm.Reset();
    SetTrayImage(0);
    SetTrayHint(AppTitle());
    ui.statusPanels[1]->clear();
    // Reading must not wait for anyone to read a message: the timers run
    // before anything can fail, every device and output is tried, and what
    // failed is shown in one box once the start is over.
    Timer1->start();
    TimerCNS->start();
    TDeferredErrors deferred;
    try {
        TSManager->Start();
    } catch (const std::exception& e) {
        ShowApplicationError(e);
    }
}

void TfrmMainVarlisk::StopReading() {
    if (Timer1)
        Timer1->stop();
    if (TimerCNS)
        TimerCNS->stop();
    if (TSManager)
        TSManager->Stop();
}

// ---- device events

void TfrmMainVarlisk::SetTrayStateOk() {
    if (fOutputAlarm.Failing()) {
        SetTrayImage(1);
        SetTrayHint(AppTitle() + QStringLiteral(" - ") + fOutputAlarm.LastFailure());
        return;
    }
    SetTrayImage(0);
    SetTrayHint(AppTitle());
}

void TfrmMainVarlisk::OnOutputResult(const TOutputResult& result) {
    const auto reaction = fOutputAlarm.Report(result);
    const bool suspended = TSManager && TSManager->Suspended();
    // A device in error keeps its own image and hint; so does suspension.
    const bool deviceError = !ui.statusPanels[0]->text().isEmpty() || !ui.statusPanels[1]->text().isEmpty();
    if (!suspended && !deviceError && reaction.image != TOutputAlarm::TReaction::Image::Keep)
        SetTrayStateOk();
    else if (!suspended && reaction.image == TOutputAlarm::TReaction::Image::Error)
        SetTrayImage(1);
    if (!reaction.balloon.isEmpty())
        ShowTrayNotice(AppTitle(), reaction.balloon, false);
}

void TfrmMainVarlisk::OnDispoState(int, bool isok, const std::string& statedesc) {
    if (isok) {
        SetTrayStateOk();
        ui.statusPanels[1]->clear();
        return;
    }
    const QString desc = FromCp1252(statedesc);
    SetTrayHint(AppTitle() + QStringLiteral(" - ") + desc);
    if (fTrayImage != 1)
        ShowTrayNotice(AppTitle(), desc, true);
    SetTrayImage(1);
    ui.statusPanels[1]->setText(desc);
}

void TfrmMainVarlisk::OnDispoError(int, const std::string& errdesc) {
    QApplication::beep();
    TSLog("READER ERROR " + errdesc);
    ShowTrayNotice(QStringLiteral("ERROR"), FromCp1252(errdesc), true);
}

void TfrmMainVarlisk::SetSuspended(bool suspended) {
    if (ui.actSospendi->isChecked() != suspended) {
        const QSignalBlocker block(ui.actSospendi);
        ui.actSospendi->setChecked(suspended);
    }
    if (suspended) {
        TSManager->Suspend();
        SetTrayImage(3);
        SetTrayHint(AppTitle() + QStringLiteral(" - SOSPESO"));
        ShowTrayNotice(AppTitle(), QStringLiteral("SOSPESO"), false);
        ui.statusPanels[2]->setText(QStringLiteral("ESECUZIONE SOSPESA"));
        TSLog("Sospensione esecuzione");
    } else {
        TSLog("Riattivazione esecuzione");
        ui.statusPanels[2]->clear();
        StartReading();
    }
}

// ---- showing the window

void TfrmMainVarlisk::BringWindowToFront(QWidget* w) {
    if (!w)
        return;
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != w && w->isAncestorOf(modal))
        w = modal;
    if (!w->isEnabled())
        return;
    if (w->isMinimized() || !w->isVisible())
        w->showNormal();
    w->raise();
    w->activateWindow();
}

void TfrmMainVarlisk::OpenWindow() {
    show();
    BringWindowToFront(this);
}

void TfrmMainVarlisk::ShowMainWindow() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
}

void TfrmMainVarlisk::HotKeyActivated(int id) {
    if (id == 0) {
        ShowMainWindow();
        return;
    }
    if (TSManager && id >= 1 && id <= static_cast<int>(TSManager->profiles.size()))
        SelectProfile(TSManager->profiles[static_cast<size_t>(id - 1)].name, true);
}

namespace {
// The stored spelling of a profile name given in any letter case; empty when none matches.
std::string FindProfile(const TProfileList& profiles, const QString& name) {
    for (const auto& p : profiles)
        if (FromCp1252(p.name).compare(name, Qt::CaseInsensitive) == 0)
            return p.name;
    return {};
}
} // namespace

TInstanceReply TfrmMainVarlisk::InstanceRequest(const QStringList& arguments) const {
    const TCommandLine command = ParseCommandLine(arguments);
    if (command.action == TCommandLine::Action::UsageError)
        return {2, command.error + QLatin1Char('\n') + CommandLineUsage()};
    if (command.action != TCommandLine::Action::Profile)
        return {};
    if (!TSManager || FindProfile(TSManager->profiles, command.profile).empty()) {
        QStringList known;
        if (TSManager)
            for (const auto& p : TSManager->profiles)
                known << FromCp1252(p.name);
        return {1, QStringLiteral("Profilo \"%1\" non trovato. Profili disponibili: %2")
                       .arg(command.profile,
                            known.isEmpty() ? QStringLiteral("nessuno") : known.join(QStringLiteral(", ")))};
    }
    return {};
}

void TfrmMainVarlisk::InstanceMessage(const QStringList& arguments) {
    const TCommandLine command = ParseCommandLine(arguments);
    if (command.action == TCommandLine::Action::Profile) {
        // What the profile's hot key does; the window stays as it is.
        const std::string name = TSManager ? FindProfile(TSManager->profiles, command.profile) : std::string();
        if (!name.empty())
            SelectProfile(name, true);
        return;
    }
    if (command.action == TCommandLine::Action::UsageError)
        return;
    // --show, or a plain second start: what Ctrl+Alt+Esc does, brought forward.
    ShowMainWindow();
    activateWindow();
}

// ---- closing and ending

void TfrmMainVarlisk::CloseRequest() {
    if (!AskToSaveChanges(false))
        return;
    if (TSManager->Cfg.disabonclose && EditingEnabled())
        if (!DisableEditing())
            return;
    if (profilename.empty())
        SaveCurrentProfile();
    hide();
}

void TfrmMainVarlisk::TerminateRequest() {
    if (fDialogs->Ask(this, QMessageBox::Question, QStringLiteral("Terminare Varlisk 3 ?"),
                      QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        Terminate();
}

void TfrmMainVarlisk::Terminate() {
    if (fTerminating)
        return;
    fTerminating = true;
    StopReading();
    if (ui.trayIcon)
        ui.trayIcon->hide();
    if (fOptions.quit)
        fOptions.quit();
    else
        QCoreApplication::quit();
}

void TfrmMainVarlisk::closeEvent(QCloseEvent* event) {
    if (fTerminating) {
        event->accept();
        return;
    }
    event->ignore();
    Guarded([this] { CloseRequest(); })();
}

void TfrmMainVarlisk::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && !fTerminating) {
        // Minimising means "put it away": restore, then treat it as a close.
        QTimer::singleShot(0, this, Guarded([this] {
                               showNormal();
                               CloseRequest();
                           }));
    }
}

void TfrmMainVarlisk::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    PageControl1Change();
}

// ---- the predecessor program

void TfrmMainVarlisk::CheckOldVersion() {
    const QString cls = QStringLiteral("TForm2");
    const QString title = QStringLiteral("Tessera Sanitaria/Codice Fiscale");
    while (unsigned long w = FindTopLevelWindow(cls, title)) {
        const auto answer =
            fDialogs->Ask(this, QMessageBox::Warning,
                          QStringLiteral("ATTENZIONE: Una vecchia versione di Tessera Sanitaria \u00E8 in esecuzione.\n"
                                         "E' necessario terminarla per un corretto funzionamento di Varlisk3"),
                          QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
        if (answer == QMessageBox::Abort) {
            QTimer::singleShot(0, this, [this] { Terminate(); });
            return;
        }
        if (answer != QMessageBox::Retry)
            return;
        if (FindTopLevelWindow(cls, title) == w) {
            RequestWindowClose(w);
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 500)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
}

} // namespace varlisk
