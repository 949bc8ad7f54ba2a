/*
 * Main window that owns the card manager and wires together the parts that run the pages: tray,
 * editing lock, settings pages, profile menu, card log, template editing and previews. The parts
 * get only controls and lambdas, and the lambdas look up the other parts and TSManager when they
 * are called, so the parts can be built in any order. TSManager exists only after StartUp, which
 * hooks its callbacks to the tray icon and the status panels. Two timers then poll the manager and
 * refresh the reader panels and the log. Closing or minimising only hides the window; Terminate
 * stops reading and quits the application.
 */
#include "ui/MainWindow.h"

#include "card/PlaceTables.h"
#include "core/FrontEndLoop.h"
#include "keys/KeyCodes.h"
#include "system/Cp1252.h"
#include "system/Log.h"
#include "system/OSInterface.h"
#include "ui/AboutBox.h"
#include "ui/Application.h"
#include "ui/Autostart.h"
#include "ui/CardLogPages.h"
#include "ui/CommandLine.h"
#include "ui/EditingLock.h"
#include "ui/Images.h"
#include "ui/PasswordHash.h"
#include "ui/ProfileMenu.h"
#include "ui/SettingsPages.h"
#include "ui/TemplateEditing.h"
#include "ui/TemplatePreview.h"
#include "ui/TrayPresence.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollArea>
#include <QSessionManager>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <exception>
#include <memory>

namespace varlisk {

TfrmMainVarlisk::TfrmMainVarlisk(TMainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), fOptions(std::move(options)) {
    // Dialogs can be injected through the options; otherwise the window uses real Qt message
    // boxes.
    fDialogs = fOptions.dialogs ? fOptions.dialogs : std::make_shared<TQtUserDialogs>();
    setWindowTitle(QStringLiteral("Varlisk3 - Tessera Sanitaria / CF"));
    setWindowIcon(AppIcon());

    // The controls must exist before BuildParts, which hands them to the parts.
    BuildMenus();
    BuildPages();
    BuildStatusBar();
    BuildParts();
    // Lists, highlighting, "&Inserisci" and the "&Modifica" focus handler.
    fTemplateEditing = new TTemplateEditing(TTemplateEditingWindow{
                                                .form = this,
                                                .ui = {.outputs = ui,
                                                       .menuInserisci = ui.menuInserisci,
                                                       .menuModifica = ui.menuModifica,
                                                       .PageControl1 = ui.PageControl1},
                                                .EditingEnabled = [this] { return fLock->EditingEnabled(); },
                                                .ActiveTemplateEditor = [this] { return ActiveTemplateEditor(); },
                                                .IsTerminating = [this] { return IsTerminating(); },
                                            },
                                            this);
    fPreviews = new TTemplatePreviews(TTemplatePreviewsWindow{
                                          .form = this,
                                          .ui = ui,
                                          .HasManager = [this] { return HasManager(); },
                                          .Manager = [this]() -> TTSManager& { return *TSManager; },
                                      },
                                      this);

    fStatusTimer = new QTimer(this);
    fStatusTimer->setInterval(1000);
    // Once a second the window refreshes the serial readers panel and the card log, while reading
    // runs.
    connect(fStatusTimer, &QTimer::timeout, this, Guarded([this] { RefreshStatusAndLog(); }));
    fPollTimer = MakeManagerPollTimer(this, Guarded([this] {
                                          if (TSManager)
                                              TSManager->TimerCns();
                                      }));

    if (fOptions.hotKeys)
        fOptions.hotKeys->SetActivationHandler([this, alive = QPointer<TfrmMainVarlisk>(this)](int id) {
            if (alive)
                Guarded([this, id] { HotKeyActivated(id); })();
        });

    // The end of the desktop session ends the program without questions.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { Terminate(); });

    // The client area of the original window, centred on the screen. Smaller
    // screens and tiling desktops may go down to half a laptop screen; the
    // pages scroll there.
    // Wider only when the desktop's font needs it for the page tabs, whose
    // titles would otherwise hide behind scroll arrows.
    setMinimumSize(kMinimumWindowSize.expandedTo({ui.PageControl1->tabBar()->sizeHint().width() + 16, 0}));
    // A client area of 897 x 517, with the menu bar and status bar heights added on top.
    resize(897, 517 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // The window opens on the options page, with the TCP tab showing under Avanzate and editing
    // locked.
    ui.PageControl1->setCurrentIndex(pgOptions);
    ui.advancedPages->setCurrentIndex(apTcp);
    fLock->SetEditingEnabled(false);
}

// Each part gets the controls it works on and, for what it asks of the
// others, a function the window ties here: no part knows another's type.
void TfrmMainVarlisk::BuildParts() {
    // These lambdas dereference fDialogs and TSManager at call time, so they assume both exist by
    // then.
    auto dialogs = [this]() -> IUserDialogs& { return *fDialogs; };
    auto manager = [this]() -> TTSManager& { return *TSManager; };
    auto notice = [this](const QString& title, const QString& text, bool force) {
        fTray->ShowTrayNotice(title, text, force);
    };

    fTray = new TTrayPresence(TTrayPresenceWindow{
                                  .form = this,
                                  .actSospendi = ui.actSospendi,
                                  .OpenWindow = [this] { OpenWindow(); },
                                  .TerminateRequest = [this] { TerminateRequest(); },
                                  .Dialogs = dialogs,
                                  .trayAvailable = fOptions.trayAvailable,
                                  .startNoticeWaitMs = fOptions.startNoticeWaitMs,
                              },
                              this);
    // The tray part creates these controls; they are stored back in ui so the rest of the window
    // reaches them there.
    ui.trayIcon = fTray->Icon();
    ui.trayMenu = fTray->Menu();
    ui.actApri = fTray->OpenAction();
    ui.actTrayTermina = fTray->TerminateAction();
    connect(fTray, &TTrayPresence::NoticeShown, this, &TfrmMainVarlisk::TrayNoticeShown);

    fLock = new TEditingLock(TEditingLockWindow{
                                 .form = this,
                                 .Dialogs = dialogs,
                                 .panels = ui.panels,
                                 .actEditing = ui.actEditing,
                                 .statusPanel = ui.statusPanels[3],
                                 .changeIndicator = ui.changeIndicator,
                                 .RequiredPassword = [this]() -> std::optional<std::string> {
                                     // No password when the configuration does not require one;
                                     // otherwise the stored value, which after ReloadConfiguration
                                     // is always a hash.
                                     if (!TSManager->Cfg.requirepwd)
                                         return std::nullopt;
                                     return TSManager->Cfg.pwdmodifiche;
                                 },
                                 .UnsavedChanges =
                                     [this] {
                                         // Checks both parts for null because the lock can ask
                                         // before fSettings and fProfiles have been built.
                                         return (fSettings && fSettings->ChangesPending()) ||
                                                (fProfiles && !fProfiles->ProfileSaved());
                                     },
                                 .AskToSaveChanges = [this] { return fSettings->AskToSaveChanges(); },
                             },
                             this);
    connect(fLock, &TEditingLock::EditingChanged, this, [this] { EnableMenusForPage(); });

    // The editors get their default texts before anything follows their changes.
    fSettings = new TSettingsPages(TSettingsPagesWindow{
                                       .form = this,
                                       .controls =
                                           {
                                               .outputs = ui,
                                               .lbHttpHint = ui.lbHttpHint,
                                               .ckAutostart = ui.ckAutostart,
                                               .cbBruPort = ui.cbBruPort,
                                               .cbBarcodePort = ui.cbBarcodePort,
                                               .ckUseSmartcard = ui.ckUseSmartcard,
                                               .cbReader1 = ui.cbReader1,
                                               .cbReader2 = ui.cbReader2,
                                               .ckModificheDisab = ui.ckModificheDisab,
                                               .ckRequirePwd = ui.ckRequirePwd,
                                               .edPwd1 = ui.edPwd1,
                                               .edPwd2 = ui.edPwd2,
                                           },
                                       .Manager = manager,
                                       .Dialogs = dialogs,
                                       .Tray = [this]() -> TTrayPresence& { return *fTray; },
                                       .ExecutablePath = [this] { return ExecutablePath(); },
                                       .ReloadConfiguration = [this] { return ReloadConfiguration(); },
                                       .StartReading = [this] { StartReading(); },
                                       .SaveCurrentProfile = [this] { fProfiles->SaveCurrentProfile(); },
                                       .RevertKeyboardTemplate = [this] { fProfiles->RevertKeyboardTemplate(); },
                                       .RebuildProfileMenu = [this] { fProfiles->RebuildProfileMenu(); },
                                       .AskToSaveProfile = [this] { return fProfiles->AskToSaveProfile(); },
                                   },
                                   this);
    // Both a settings change and a profile save state change move the change indicator.
    connect(fSettings, &TSettingsPages::ChangesPendingChanged, fLock, &TEditingLock::UpdateChangeIndicator);

    fProfiles = new TProfileMenu(TProfileMenuWindow{
                                     .form = this,
                                     .menuProfili = ui.menuProfili,
                                     .keyboardEditor = ui.editors[EditorOf(TOutputKind::Keyboard)],
                                     .Manager = manager,
                                     .Dialogs = dialogs,
                                     .DataPath = [this] { return DataPath(); },
                                     .ShowTrayNotice = notice,
                                     .SaveSettings = [this] { fSettings->SaveSettings(false); },
                                 },
                                 fOptions.hotKeys.get(), this);
    connect(fProfiles, &TProfileMenu::ProfileSavedChanged, fLock, &TEditingLock::UpdateChangeIndicator);

    fCardLog = new TCardLogPages(
        TCardLogPagesWindow{
            .cardFields = ui.cardFields,
            .logView = ui.logView,
            .Manager = manager,
            .ApplyForcedProfile = [this] { fProfiles->ApplyForcedProfile(); },
            .ShowTrayNotice = notice,
        },
        this);
}

// The OS notice receiver is cleared first, so no notice reaches the window while it is being
// destroyed.
TfrmMainVarlisk::~TfrmMainVarlisk() {
    if (auto* os = OSInterface())
        os->SetNoticeReceiver(nullptr);
    if (fTemplateEditing)
        fTemplateEditing->Detach();
    // Ending must not be stopped by a device that fails to close.
    try {
        if (fOptions.hotKeys) {
            fOptions.hotKeys->UnregisterAll();
            fOptions.hotKeys->SetActivationHandler({});
        }
        StopReading();
        // The thread yields once before the manager is destroyed; OnCardReaded is cleared so
        // destruction cannot call into the card log.
        QThread::yieldCurrentThread();
        if (TSManager)
            TSManager->OnCardReaded = nullptr;
        TSManager.reset();
    } catch (...) {
    }
    // Outside the try block, so the tray icon is hidden even when stopping the devices throws.
    fTray->Hide();
}

// Uses the path from the options first, then the OS interface's path, then the default.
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

// Must run after construction: it creates TSManager, which the parts' Manager lambdas and the
// reading code dereference.
void TfrmMainVarlisk::StartUp() {
    fTray->SetTrayHint(AppTitle());

    TSManager = std::make_unique<TTSManager>(fOptions.collaborators);
    if (!fOptions.dataPath.empty())
        TSManager->SetDataPathForTests(fOptions.dataPath);
    TSManager->OnCardReaded = [this](TTSManager&, const TCardValues& v) {
        fCardLog->CardDataHandler(v);
        fPreviews->SetLastCard(v);
    };
    TSManager->OnDispoState = [this](TTSManager&, int dispo, bool isok, const std::string& desc) {
        OnDispoState(dispo, isok, desc);
    };
    TSManager->OnDispoError = [this](TTSManager&, int dispo, const std::string& desc) { OnDispoError(dispo, desc); };
    TSManager->OnOutputResult = [this](TTSManager&, const TOutputResult& r) { OnOutputResult(r); };
    TSManager->OnSmartReaderChanged = [this] { fSettings->ReaderListChanged(); };
    TSManager->OnException = [](const std::exception& e) { ShowApplicationError(e); };
    if (auto* os = OSInterface())
        os->SetNoticeReceiver([this](const std::string& text) { ShowReadNotice(FromCp1252(text)); });

    LoadShippedPlaceTables();
    fPreviews->ReloadSamples();
    fProfiles->RebuildProfileMenu();
    // LoadConfig reports whether a configuration file existed. Without one this is a first run,
    // and the window is shown at the end of StartUp.
    fFirstRun = !ReloadConfiguration();
    fSettings->FillControlsFromConfig();

    // Hot key id 0 is Ctrl+Alt+Esc; HotKeyActivated treats that id as "show the window".
    if (fOptions.hotKeys)
        fOptions.hotKeys->Register(0, kShortcutCtrl | kShortcutAlt | vk::Escape);

    {
        const auto loading = fSettings->Loading();
        // The checkbox reflects the system's autostart entry, not the file. The Loading guard is
        // held only while the checkbox is set, and the configuration then copies its state.
        ui.ckAutostart->setChecked(ReadAutostartEnabled(ExecutablePath()));
    }
    TSManager->Cfg.autostart = ui.ckAutostart->isChecked();

    fTray->SetIconVisible(!TSManager->Cfg.hideicon);

    // Errors of the start are shown once the program is up (see StartReading).
    TDeferredErrors deferred;
    // A failure of the start is kept and shown only after the window may have been shown, so the
    // error box does not come up before the program is visible.
    std::exception_ptr failure;
    try {
        TSLog("Start");
        fSettings->RefreshReaderLists(true);
        CheckOldVersion();
        if (!TSManager->Cfg.modifichedisab) {
            try {
                fLock->EnableEditing(true);
            } catch (const std::exception& e) {
                ShowApplicationError(e);
            }
        }
        StartReading();
    } catch (...) {
        failure = std::current_exception();
    }
    // Icon visibility is set again after the start steps, because they can change hideicon.
    fTray->SetIconVisible(!TSManager->Cfg.hideicon);
    fTray->ShowStartNotice();
    // Without a tray host the icon cannot be clicked: the window is the only way in.
    const bool noTrayHost = !TSManager->Cfg.hideicon && !fTray->TrayIconShown();
    if (fFirstRun || noTrayHost || fOptions.showAtStart)
        show();
    // Rethrown only to reach the std::exception for ShowApplicationError.
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            ShowApplicationError(e);
        }
    }
}

bool TfrmMainVarlisk::ReloadConfiguration() {
    // The profile is marked saved both before and after the starting profile is selected, so a
    // reload never leaves it flagged unsaved.
    fProfiles->SetProfileSaved(true);
    bool existed = false;
    {
        const auto loading = fSettings->Loading();
        existed = TSManager->LoadConfig();
        // With no file, the controls' current values become the configuration.
        if (!existed)
            fSettings->ReadControlsIntoConfig();
    }
    // A password written in the clear by an older version is kept only as
    // its hash from now on; the file follows at the next save.
    std::string& pwd = TSManager->Cfg.pwdmodifiche;
    if (!pwd.empty() && !IsPasswordHash(pwd))
        pwd = PasswordToStore(QString(), pwd);

    fProfiles->SelectStartingProfile();
    fProfiles->SetProfileSaved(true);
    fSettings->SetChangesPending(false);
    return existed;
}

QString TfrmMainVarlisk::StatusText(int panel) const {
    // at() throws on a panel index outside the status bar.
    return ui.statusPanels.at(static_cast<size_t>(panel))->text();
}

// ---- reading

void TfrmMainVarlisk::StartReading() {
    fTray->ResetOutputAlarm();
    fTray->SetTrayImage(0);
    fTray->SetTrayHint(AppTitle());
    // Reading must not wait for anyone to read a message: the timers run
    // before anything can fail, every device and output is tried, and what
    // failed is shown in one box once the start is over.
    fStatusTimer->start();
    fPollTimer->start();
    // Kept in scope for the whole Start call; the comment above says what failed is shown in one
    // box once the start is over.
    TDeferredErrors deferred;
    try {
        TSManager->Start();
    } catch (const std::exception& e) {
        ShowApplicationError(e);
    }
    // Started afresh, the chip readers count as working until a poll says otherwise.
    ShowChipReadersPanel();
}

void TfrmMainVarlisk::StopReading() {
    if (fStatusTimer)
        fStatusTimer->stop();
    if (fPollTimer)
        fPollTimer->stop();
    if (TSManager)
        TSManager->Stop();
}

void TfrmMainVarlisk::RefreshStatusAndLog() {
    // A call that arrives while one is still running returns at once; the rollback clears inTimer
    // on every way out.
    if (inTimer)
        return;
    const QScopedValueRollback busy(inTimer, true);
    if (!TSManager->Suspended())
        ShowSerialReadersPanel();
    fCardLog->FeedLog();
}

QLabel* TfrmMainVarlisk::ReaderPanel(TReaderPanel panel) const {
    return ui.statusPanels.at(static_cast<size_t>(panel));
}

void TfrmMainVarlisk::ShowSerialReadersPanel() {
    // In list order: the reader holding the panel (the magnetic one) shows
    // its port or its error; the first other one that does not work shows
    // its error unless the holder shows one, and every failing reader's
    // hint goes to the tray icon.
    QLabel* label = ReaderPanel(TReaderPanel::SerialReaders);
    bool holderUsed = false;
    bool holderFailing = false;
    bool otherFailing = false;
    // Example: the holder is unused, and another reader fails and then recovers. While it fails,
    // its error fills the label and showsOtherError is set. On the next tick with it working,
    // otherFailing stays false, so the label is cleared and the tray goes back to OK.
    for (const auto& entry : TSManager->Readers()) {
        const TReaderSource& reader = *entry;
        if (reader.Panel() != TReaderPanel::SerialReaders || !reader.Used(TSManager->Cfg))
            continue;
        if (reader.HoldsPanel()) {
            holderUsed = true;
            if (reader.PanelOk()) {
                fTray->SetTrayStateOk();
            } else {
                holderFailing = true;
                fTray->SetTrayImage(1);
                fTray->SetTrayHint(AppTitle() + QStringLiteral(" ") + FromCp1252(reader.TrayHint()));
            }
            label->setText(FromCp1252(reader.PanelText()));
            // The holder writes the label on every tick, whether its text is a port or an error.
            continue;
        }
        // Only the first failing non-holder is reported each tick.
        if (otherFailing || reader.PanelOk())
            continue;
        otherFailing = true;
        fTray->SetTrayImage(1);
        fTray->SetTrayHint(AppTitle() + QStringLiteral(" ") + FromCp1252(reader.TrayHint()));
        if (!holderFailing) {
            label->setText(FromCp1252(reader.PanelText()));
            fSerialPanel.showsOtherError = true;
        }
    }
    // Only the error put there above goes when its reader works again.
    if (!otherFailing) {
        // While a holder is used it rewrites the label itself, so only an unused holder leaves
        // this error for clearing here.
        if (fSerialPanel.showsOtherError && !holderUsed) {
            label->clear();
            fTray->SetTrayStateOk();
        }
        fSerialPanel.showsOtherError = false;
    }
}

// ---- device events

void TfrmMainVarlisk::OnOutputResult(const TOutputResult& result) {
    const bool suspended = TSManager && TSManager->Suspended();
    // A device in error keeps its own image and hint; so does suspension.
    const bool deviceError = !ReaderPanel(TReaderPanel::SerialReaders)->text().isEmpty() ||
                             !ReaderPanel(TReaderPanel::ChipReaders)->text().isEmpty();
    fTray->OutputResult(result, deviceError, suspended);
}

void TfrmMainVarlisk::OnDispoState(int, bool isok, const std::string& statedesc) {
    if (isok) {
        fTray->SetTrayStateOk();
    } else {
        const QString desc = FromCp1252(statedesc);
        fTray->SetTrayHint(AppTitle() + QStringLiteral(" - ") + desc);
        // Once per cause: a new one (pcscd back, but without the reader)
        // names another remedy.
        if (fTray->TrayImage() != 1 || desc != fLastDeviceState)
            fTray->ShowTrayNotice(AppTitle(), desc, true);
        fTray->SetTrayImage(1);
    }
    // Cleared on success, so the same failure coming back later is announced again.
    fLastDeviceState = isok ? QString() : FromCp1252(statedesc);
    ShowChipReadersPanel();
}

void TfrmMainVarlisk::ShowChipReadersPanel() {
    // The first chip reader that does not work.
    QString desc;
    for (const auto& reader : TSManager->Readers())
        if (reader->Panel() == TReaderPanel::ChipReaders && !reader->PanelOk()) {
            desc = FromCp1252(reader->PanelText());
            break;
        }
    // The panel keeps the window narrow: the cause and remedy after ": " go
    // to its tooltip, the balloon and the icon's hint.
    QLabel* label = ReaderPanel(TReaderPanel::ChipReaders);
    // "A: B" shows "A" in the panel and the full text in the tooltip. When no chip reader fails,
    // desc is empty and the panel is cleared.
    label->setText(desc.section(QStringLiteral(": "), 0, 0));
    label->setToolTip(desc);
}

void TfrmMainVarlisk::ShowReadNotice(const QString& text) {
    // The window is often the one in front when this is said, so its status
    // bar tells it too; the balloon reaches a clerk who is elsewhere.
    statusBar()->showMessage(text, kReadNoticeMs);
    fTray->ShowTrayNotice(AppTitle(), text, false);
}

void TfrmMainVarlisk::OnDispoError(int, const std::string& errdesc) {
    QApplication::beep();
    TSLog("READER ERROR " + errdesc);
    fTray->ShowTrayNotice(QStringLiteral("Errore"), FromCp1252(errdesc), true);
}

void TfrmMainVarlisk::SetSuspended(bool suspended) {
    if (ui.actSospendi->isChecked() != suspended) {
        // Blocks the action's signals while its check state is brought in line, so setting it here
        // does not re-emit them.
        const QSignalBlocker block(ui.actSospendi);
        ui.actSospendi->setChecked(suspended);
    }
    if (suspended) {
        TSManager->Suspend();
        fTray->SetTrayImage(3);
        fTray->SetTrayHint(AppTitle() + QStringLiteral(" - SOSPESO"));
        fTray->ShowTrayNotice(AppTitle(), QStringLiteral("SOSPESO"), false);
        ui.statusPanels[2]->setText(QStringLiteral("ESECUZIONE SOSPESA"));
        TSLog("Sospensione esecuzione");
    } else {
        TSLog("Riattivazione esecuzione");
        ui.statusPanels[2]->clear();
        // Resuming goes through StartReading, which resets the tray image, hint and timers.
        StartReading();
    }
}

// ---- showing the window

void TfrmMainVarlisk::BringWindowToFront(QWidget* w) {
    if (!w)
        return;
    // If a modal dialog of this window is active, that dialog is brought forward in its place.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != w && w->isAncestorOf(modal))
        w = modal;
    // A disabled window is left as it is.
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
    if (id == 0)
        ShowMainWindow();
    else if (TSManager)
        fProfiles->HotKeyActivated(id);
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

TInstanceReply TfrmMainVarlisk::InstanceCommand(const QStringList& arguments) {
    const TCommandLine command = ParseCommandLine(arguments);
    if (command.action == TCommandLine::Action::UsageError)
        return {2, command.error + QLatin1Char('\n') + CommandLineUsage()};
    if (command.action == TCommandLine::Action::Quit) {
        // After the answer has gone out: ending now would drop it.
        QTimer::singleShot(0, this, [this] { Terminate(); });
        return {};
    }
    if (command.action != TCommandLine::Action::Profile) {
        // --show, or a plain second start: what Ctrl+Alt+Esc does, brought forward.
        ShowMainWindow();
        activateWindow();
        return {};
    }
    // The name is matched in any letter case; the stored spelling is what gets selected.
    const std::string name = TSManager ? FindProfile(TSManager->profiles, command.profile) : std::string();
    if (name.empty()) {
        QStringList known;
        if (TSManager)
            for (const auto& p : TSManager->profiles)
                known << FromCp1252(p.name);
        return {1, QStringLiteral("Profilo \"%1\" non trovato. Profili disponibili: %2")
                       .arg(command.profile,
                            known.isEmpty() ? QStringLiteral("nessuno") : known.join(QStringLiteral(", ")))};
    }
    // What the profile's hot key does; the window stays as it is.
    if (!fProfiles->SelectProfile(name, true))
        return {1, QStringLiteral("Profilo \"%1\" non selezionato: nella finestra di Varlisk3 \u00E8 stato scelto "
                                  "Annulla alla domanda sulle modifiche al profilo \"%2\"")
                       .arg(FromCp1252(name), FromCp1252(fProfiles->ProfileName()))};
    return {};
}

// ---- closing and ending

void TfrmMainVarlisk::CloseRequest() {
    // Cancelling the save question keeps the window open.
    if (!fSettings->AskToSaveChanges())
        return;
    // With disabonclose set, editing is locked before hiding, and a refused unlock prompt keeps
    // the window open.
    if (TSManager->Cfg.disabonclose && fLock->EditingEnabled())
        if (!fLock->DisableEditing())
            return;
    // A profile with no name is saved before the window hides.
    if (fProfiles->ProfileName().empty())
        fProfiles->SaveCurrentProfile();
    hide();
}

void TfrmMainVarlisk::TerminateRequest() {
    if (fDialogs->Ask(this, QMessageBox::Question, QStringLiteral("Terminare Varlisk 3 ?"),
                      QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        Terminate();
}

void TfrmMainVarlisk::Terminate() {
    // Makes a second call a no-op and lets closeEvent accept the close from now on.
    if (fTerminating)
        return;
    fTerminating = true;
    StopReading();
    fTray->Hide();
    // The options can supply the quit step; otherwise the Qt application quits.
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
    // Ignored first, so the window stays unless CloseRequest hides it.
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
    EnableMenusForPage();
}

// ---- the predecessor program

void TfrmMainVarlisk::CheckOldVersion() {
    if (!fOptions.desktopWindows)
        return;
    IDesktopWindows& desktop = *fOptions.desktopWindows;
    const QString cls = QStringLiteral("TForm2");
    const QString title = QStringLiteral("Tessera Sanitaria/Codice Fiscale");
    // Loops while the old window exists. Abort ends the program, and any answer other than Retry
    // leaves the old program running.
    while (unsigned long w = desktop.FindTopLevelWindow(cls, title)) {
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
        // A close is requested only when the same window is still there. Events are then pumped
        // for about 500 ms before the loop looks again.
        if (desktop.FindTopLevelWindow(cls, title) == w) {
            desktop.RequestWindowClose(w);
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 500)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
}

// ---- pages and menus

void TfrmMainVarlisk::EnableMenusForPage() {
    const int page = ui.PageControl1->currentIndex();
    const bool editing = fLock && fLock->EditingEnabled();
    // The profile menu works only on the keyboard page, and Inserisci and Modifica only on the
    // editor pages, in each case only while editing is unlocked.
    ui.menuProfili->menuAction()->setEnabled(editing && page == pgKeyboard);
    const bool editorPage = page == pgKeyboard || page == pgFile || page == pgAdvanced;
    ui.menuInserisci->menuAction()->setEnabled(editing && editorPage);
    ui.menuModifica->menuAction()->setEnabled(editing && editorPage);
    if (fTemplateEditing)
        fTemplateEditing->UpdateForPage();
}

QPlainTextEdit* TfrmMainVarlisk::ActiveTemplateEditor() const {
    // The page shown: a main tab inside its scroll area, or a tab of "Avanzate".
    QWidget* shown = ui.PageControl1->currentWidget();
    // Main pages sit inside scroll areas, and Avanzate holds its own tabs, so both layers are
    // unwrapped before the shown page is matched to an output panel.
    if (auto* area = qobject_cast<QScrollArea*>(shown))
        shown = area->widget();
    if (shown == ui.advancedPages)
        shown = ui.advancedPages->currentWidget();
    for (size_t i = 0; i < kOutputCount; ++i)
        if (shown && ui.panels[i] == shown)
            return ui.editors[i];
    // Pages with no template editor give nullptr.
    return nullptr;
}

void TfrmMainVarlisk::OpenHelp() {
    // Installed beside the program's other files, or still in the source tree.
    const QStringList candidates = {
#ifdef _WIN32
        QCoreApplication::applicationDirPath() + QStringLiteral("/guida.html"),
#endif
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/Varlisk3/guida.html"),
        QStringLiteral(VARLISK3_INSTALLED_GUIDE),
        QStringLiteral(VARLISK3_SOURCE_GUIDE),
    };
    // The first candidate that exists opens in the desktop's browser; if none exists, nothing
    // happens.
    for (const QString& path : candidates) {
        if (QFileInfo::exists(path)) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath()));
            return;
        }
    }
}

void TfrmMainVarlisk::ShowAbout() {
    TfmAbout box(this);
    // Modal: the call returns only when the box is closed.
    box.exec();
}

} // namespace varlisk
