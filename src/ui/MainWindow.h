#pragma once

// The one main window of the tray program. It owns the reading manager for
// the whole run, presents the settings pages, the card and log pages, and
// the tray icon, and is hidden most of the time.
//
// The window is composed of one part per responsibility, each owning its
// state: MainWindowForm.cpp builds the controls (TMainWidgets);
// TSettingsPages (the settings pages through the settings binder),
// TProfileMenu (profiles and their hot keys), TEditingLock, TTrayPresence
// (icon, menu, notices), TCardLogPages (card and log pages) and
// TTemplateEditing (the template editors' menus and lists). No part sees the
// window or another part: each gets the controls it works on and functions
// for what it asks of the others, and tells changes of its state by signals;
// BuildParts ties them. MainWindow.cpp also keeps start-up, reading, device
// events, suspension, the hot keys, a later start's requests and closing.

#include "card/CardValues.h"
#include "manager/Contracts.h"
#include "manager/Manager.h"
#include "platform/Desktop.h"
#include "ui/OutputEditors.h"
#include "ui/SingleInstance.h"
#include "ui/UserDialogs.h"

#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolButton;

namespace varlisk {

class TCardLogPages;
class TEditingLock;
class TProfileMenu;
class TSettingsPages;
class TTemplateEditing;
class TTemplatePreview;
class TTemplatePreviews;
class TTrayPresence;

struct TMainWindowOptions {
    // The devices and outputs; tests pass fakes.
    TCollaborators collaborators;
    // Questions and messages; null means the real boxes.
    std::shared_ptr<IUserDialogs> dialogs;
    // Settings folder; empty means OSInterface()->GetDataPath().
    std::string dataPath;
    // Ctrl+Alt+Esc and the profile keys; null takes no hot key.
    std::shared_ptr<IGlobalHotKeys> hotKeys;
    // Where the predecessor program's window is looked for; null finds none.
    std::shared_ptr<IDesktopWindows> desktopWindows;
    // Whether a tray host shows the icon; null asks QSystemTrayIcon.
    std::function<bool()> trayAvailable;
    // The executable named in the autostart entry; empty means this program.
    QString executablePath;
    // Ends the program; null means QCoreApplication::quit.
    std::function<void()> quit;
    // Started with --show: the window appears at the end of start-up.
    bool showAtStart = false;
    // How long the "In esecuzione" notice waits for the tray host to place
    // the icon; 0 shows it at once.
    int startNoticeWaitMs = 3000;
};

// Page indices of the main page control.
// The smallest the main window goes: half the screen of a small laptop.
inline constexpr QSize kMinimumWindowSize{640, 440};

enum TMainPage { pgKeyboard = 0, pgFile = 1, pgAdvanced = 2, pgOptions = 3, pgCard = 4, pgLog = 5 };
enum TAdvancedPage { apTcp = 0, apHttp = 1, apUdp = 2 };
// One template editor per output, in the order of the pages that hold them.
inline constexpr int kEditorCount = static_cast<int>(kOutputCount);
// An output's editor: its row's editorPage.
constexpr size_t EditorOf(TOutputKind kind) {
    return static_cast<size_t>(OutputRow(kind).editorPage);
}

// Every control of the window, built by the form and reachable by the
// window's parts and by the tests.
struct TMainWidgets : TOutputEditors {
    QTabWidget* PageControl1 = nullptr;
    QTabWidget* advancedPages = nullptr;

    // The settings panels the lock enables as a whole (kSettingsPanelCount).
    std::array<QWidget*, kSettingsPanelCount> panels{};

    // "Salva" and "Annulla" of the settings panels.
    std::array<QPushButton*, kSettingsPanelCount> saveButtons{};
    std::array<QPushButton*, kSettingsPanelCount> cancelButtons{};

    // Page 0
    QCheckBox* ckSendEmuTas = nullptr;
    QCheckBox* ckPauseChar = nullptr;
    QSpinBox* spPauseSec = nullptr;
    // Page 1
    QCheckBox* ckSaveFile = nullptr;
    QLineEdit* edFileFolder = nullptr;
    QToolButton* btFileFolder = nullptr;
    QCheckBox* ckAppendToFile = nullptr;
    // Page 2
    QCheckBox* ckSendTcp = nullptr;
    QLineEdit* edTcpIp = nullptr;
    QSpinBox* spTcpPort = nullptr;
    QCheckBox* ckHttpServer = nullptr;
    QSpinBox* spHttpPort = nullptr;
    QLabel* lbHttpHint = nullptr;
    QCheckBox* ckHttpAllInterfaces = nullptr;
    QLineEdit* edHttpOrigins = nullptr;
    QCheckBox* ckSendUdp = nullptr;
    QLineEdit* edUdpIp = nullptr;
    QSpinBox* spUdpPort = nullptr;
    // Page 3
    QCheckBox* ckUseBru = nullptr;
    // The magnetic reader's port: "Automatica" (empty setting), the ports
    // found, or any path typed in.
    QComboBox* cbBruPort = nullptr;
    QCheckBox* ckUseBarcode = nullptr;
    // The barcode scanner's port, chosen the same way.
    QComboBox* cbBarcodePort = nullptr;
    QCheckBox* ckUseSmartcard = nullptr;
    QComboBox* cbReader1 = nullptr;
    QComboBox* cbReader2 = nullptr;
    QPushButton* btRefreshReaders = nullptr;
    QCheckBox* ckAdvChipLog = nullptr;
    QCheckBox* ckSoundLettura = nullptr;
    QCheckBox* ckUseTimerInterRead = nullptr;
    QSpinBox* spTimeInterRead = nullptr;
    QCheckBox* ckLowercase = nullptr;
    QCheckBox* ckModificheDisab = nullptr;
    QCheckBox* ckDisabOnClose = nullptr;
    QCheckBox* ckRequirePwd = nullptr;
    QLineEdit* edPwd1 = nullptr;
    QLineEdit* edPwd2 = nullptr;
    QCheckBox* ckAutostart = nullptr;
    QCheckBox* ckHideIcon = nullptr;
    QCheckBox* ckVeneto = nullptr;
    // Page 4: "Codice Fiscale" ... "Residenza"
    std::array<QLineEdit*, 12> cardFields{};
    // Page 5
    QPlainTextEdit* logView = nullptr;
    QPushButton* btClearLog = nullptr;

    // Menus
    QMenu* menuVarlisk = nullptr;
    QMenu* menuProfili = nullptr;
    QMenu* menuInserisci = nullptr;
    QMenu* menuModifica = nullptr;
    QMenu* menuHelp = nullptr;
    QLabel* changeIndicator = nullptr; // beside "&Varlisk3" in the menu bar
    QAction* actEditing = nullptr;     // "Abilita Modifiche" / "Disabilita Modifiche"
    QAction* actSospendi = nullptr;    // shared by the main and the tray menu
    QAction* actBackup = nullptr;
    QAction* actRestore = nullptr;
    QAction* actChiudi = nullptr;
    QAction* actTermina = nullptr; // main menu "Termina "
    QAction* actAiuto = nullptr;
    QAction* actInformazioni = nullptr;

    // Tray
    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* trayMenu = nullptr;
    QAction* actApri = nullptr;
    QAction* actTrayTermina = nullptr;

    // Status bar panels 0 to 3; the first two are the readers' (TReaderPanel).
    std::array<QLabel*, 4> statusPanels{};
};

class TfrmMainVarlisk : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMainVarlisk(TMainWindowOptions options, QWidget* parent = nullptr);
    ~TfrmMainVarlisk() override;

    // Start-up: builds the manager, loads everything, starts reading.
    void StartUp();

    TMainWidgets ui;
    TTSManager& Manager() { return *TSManager; }
    bool HasManager() const { return TSManager != nullptr; }
    IUserDialogs& Dialogs() { return *fDialogs; }
    const TMainWindowOptions& Options() const { return fOptions; }

    TSettingsPages& Settings() const { return *fSettings; }
    TProfileMenu& Profiles() const { return *fProfiles; }
    TEditingLock& Lock() const { return *fLock; }
    TTrayPresence& Tray() const { return *fTray; }
    TCardLogPages& CardLog() const { return *fCardLog; }
    TTemplateEditing* TemplateEditing() const { return fTemplateEditing; }
    TTemplatePreviews& Previews() const { return *fPreviews; }

    void StartReading();
    void StopReading();
    void BringWindowToFront(QWidget* w);
    void OpenWindow();     // "&Apri", double click on the icon
    void ShowMainWindow(); // Ctrl+Alt+Esc, a second start
    // Identifier 0 is Ctrl+Alt+Esc, the others the profiles' keys.
    void HotKeyActivated(int id);
    // A later start's command line (--show, --profile NOME, anything else):
    // carries it out and tells the outcome (exit code 0 when done).
    TInstanceReply InstanceCommand(const QStringList& arguments);
    void CloseRequest();     // close button, "&Chiudi Gestione", minimise
    void TerminateRequest(); // "&Termina" / "Termina "
    void Terminate();        // ends without questions
    void SetSuspended(bool suspended);
    void OnDispoState(int dispo, bool isok, const std::string& statedesc);
    // The readers' status panels from their entries of the readers list.
    void ShowSerialReadersPanel();
    void ShowChipReadersPanel();
    void OnDispoError(int dispo, const std::string& errdesc);
    // What the reading path tells the clerk without waiting for an answer.
    void ShowReadNotice(const QString& text);
    static constexpr int kReadNoticeMs = 10000;
    // A file, TCP or UDP delivery ended (main thread).
    void OnOutputResult(const TOutputResult& result);
    void CheckOldVersion();
    QString StatusText(int panel) const;
    bool FirstRun() const { return fFirstRun; }
    bool IsTerminating() const { return fTerminating; }
    // Reads the configuration and the profiles again and picks the profile
    // to start with; false when there was no configuration file.
    bool ReloadConfiguration();
    void RefreshStatusAndLog(); // the one-second tick
    void EnableMenusForPage();  // the menus each page enables
    QPlainTextEdit* ActiveTemplateEditor() const;
    void OpenHelp();
    void ShowAbout();
    std::string DataPath() const;
    QString ExecutablePath() const;

signals:
    // Every notice shown as a balloon or, forced, as a message box.
    void TrayNoticeShown(const QString& title, const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The device error last told in a balloon, so a new cause is told too.
    QString fLastDeviceState;
    // What the serial readers' panel shows besides its holder's text.
    struct TSerialPanelState {
        // The error of a reader not holding the panel, cleared when it works again.
        bool showsOtherError = false;
    } fSerialPanel;
    // The status bar's label of a readers' panel.
    QLabel* ReaderPanel(TReaderPanel panel) const;
    // The form (MainWindowForm.cpp).
    void BuildMenus();
    // The parts, wired to each other through the window (MainWindow.cpp).
    void BuildParts();
    void BuildPages();
    void BuildStatusBar();
    QWidget* BuildOptionsPage();
    QWidget* BuildCardPage();
    QWidget* BuildLogPage();
    QWidget* BuildEditorArea(TOutputKind output, const QString& title);
    QWidget* BuildButtonBar(int page, QWidget* options);

    TMainWindowOptions fOptions;
    std::shared_ptr<IUserDialogs> fDialogs;
    std::unique_ptr<TTSManager> TSManager;
    TTrayPresence* fTray = nullptr;
    TEditingLock* fLock = nullptr;
    TSettingsPages* fSettings = nullptr;
    TProfileMenu* fProfiles = nullptr;
    TCardLogPages* fCardLog = nullptr;
    TTemplateEditing* fTemplateEditing = nullptr;
    TTemplatePreviews* fPreviews = nullptr;
    QTimer* fStatusTimer = nullptr;
    QTimer* fPollTimer = nullptr;

    bool inTimer = false;
    bool fFirstRun = false;
    bool fTerminating = false;
};

} // namespace varlisk
