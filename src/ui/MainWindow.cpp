#include "ui/MainWindow.h"

#include "card/PlaceTables.h"
#include "system/Cp1252.h"
#include "system/Log.h"
#include "system/OSInterface.h"
#include "ui/Application.h"
#include "ui/Autostart.h"
#include "ui/GlobalHotKeys.h"
#include "ui/Images.h"
#include "ui/TemplateEditing.h"
#include "ui/X11Windows.h"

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
#include <X11/keysym.h>
#include <exception>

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
    TimerCNS = new QTimer(this);
    TimerCNS->setInterval(500);
    connect(TimerCNS, &QTimer::timeout, this, Guarded([this] {
                if (TSManager)
                    TSManager->TimerCns();
            }));

    if (fOptions.globalHotKeys) {
        fHotKeys = new TGlobalHotKeys(this);
        connect(fHotKeys, &TGlobalHotKeys::Activated, this, [this](int id) { Guarded([this, id] { HotKeyActivated(id); })(); });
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
    TSManager->OnSmartReaderChanged = [this] { ReaderListChanged(); };
    TSManager->OnException = [](const std::exception& e) { ShowApplicationError(e); };

    LoadShippedPlaceTables();
    RebuildProfileMenu();
    fFirstRun = !ReloadConfiguration();
    FillControlsFromConfig();

    if (fHotKeys)
        fHotKeys->Register(0, hkControl | hkAlt, XK_Escape);

    {
        const bool wasLoading = isloading;
        isloading = true;
        ui.ckAutostart->setChecked(ReadAutostartEnabled(ExecutablePath()));
        isloading = wasLoading;
    }
    TSManager->Cfg.autostart = ui.ckAutostart->isChecked();

    ui.trayIcon->setVisible(!TSManager->Cfg.hideicon);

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
    ShowTrayNotice(AppTitle(), QStringLiteral("In esecuzione"), false);
    // Without a tray host the icon cannot be clicked: the window is the only way in.
    const bool noTrayHost = !TSManager->Cfg.hideicon && !TrayIconShown();
    if (fFirstRun || noTrayHost)
        show();
    fCreated = true;
    if (failure)
        std::rethrow_exception(failure);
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

void TfrmMainVarlisk::SetTrayHint(const QString& text) {
    fTrayHint = text;
    if (ui.trayIcon)
        ui.trayIcon->setToolTip(text);
}

QString TfrmMainVarlisk::TrayHint() const { return fTrayHint; }

void TfrmMainVarlisk::SetTrayImage(int index) {
    if (fTrayImage == index)
        return;
    fTrayImage = index;
    ui.trayIcon->setIcon(::varlisk::TrayImage(index));
}

QString TfrmMainVarlisk::StatusText(int panel) const { return ui.statusPanels.at(static_cast<size_t>(panel))->text(); }

// ---- reading

void TfrmMainVarlisk::StartReading() {
    SetTrayImage(0);
    SetTrayHint(AppTitle());
    ui.statusPanels[1]->clear();
    // The timers run even when an output cannot start (an HTTP port already
    // taken): the card readers are open by then and must keep being polled.
    struct EnableTimers {
        TfrmMainVarlisk* w;
        ~EnableTimers() {
            w->Timer1->start();
            w->TimerCNS->start();
        }
    } enable{this};
    TSManager->Start();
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

void TfrmMainVarlisk::OnDispoState(int, bool isok, const std::string& statedesc) {
    if (isok) {
        SetTrayImage(0);
        SetTrayHint(AppTitle());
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

void TfrmMainVarlisk::InstanceMessage(const QStringList&) {
    // The program takes no arguments: a second start only means "show yourself".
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
        const auto answer = fDialogs->Ask(
            this, QMessageBox::Warning,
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
