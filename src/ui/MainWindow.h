#pragma once

// The one main window of the tray program. It owns the reading manager for
// the whole run, presents the settings pages, the card and log pages, and
// the tray icon, and is hidden most of the time.
//
// The code is split by concern: MainWindow.cpp (start, tray, device events,
// suspension, closing), MainWindowPages.cpp (building the pages and menus),
// MainWindowSettings.cpp (fill, read, check, save, cancel, backup),
// MainWindowCardLog.cpp (card page, log page, reader lists, help),
// MainWindowProfiles.cpp (profiles and the configuration reload),
// MainWindowLock.cpp (the editing lock).

#include "card/CardValues.h"
#include "manager/Contracts.h"
#include "manager/Manager.h"
#include "ui/OutputAlarm.h"
#include "ui/SingleInstance.h"
#include "ui/UserDialogs.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <array>
#include <deque>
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

class TGlobalHotKeys;
class TTemplateEditing;

struct TMainWindowOptions {
    // The devices and outputs; tests pass fakes.
    TCollaborators collaborators;
    // Questions and messages; null means the real boxes.
    std::shared_ptr<IUserDialogs> dialogs;
    // Settings folder; empty means OSInterface()->GetDataPath().
    std::string dataPath;
    // X11 grabs for Ctrl+Alt+Esc and the profile keys.
    bool globalHotKeys = true;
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
enum TMainPage { pgKeyboard = 0, pgFile = 1, pgAdvanced = 2, pgOptions = 3, pgCard = 4, pgLog = 5 };
enum TAdvancedPage { apTcp = 0, apHttp = 1, apUdp = 2 };
// Template editors, in the order of the pages that hold them.
enum TEditorIndex { edKeyboard = 0, edFile = 1, edTcp = 2, edHttp = 3, edUdp = 4, kEditorCount = 5 };

// Every control of the window, reachable by the tests and by the code of
// the profile, editor and lock features.
struct TMainWidgets {
    QTabWidget* PageControl1 = nullptr;
    QTabWidget* advancedPages = nullptr;

    // The six settings panels (keyboard, file, TCP, HTTP, UDP, options) the lock enables as a whole.
    std::array<QWidget*, 6> panels{};

    // Template editors with their two insertion lists (values next to the editor, special keys outermost).
    std::array<QPlainTextEdit*, kEditorCount> editors{};
    std::array<QListWidget*, kEditorCount> valuesLists{};
    std::array<QListWidget*, kEditorCount> specialLists{};
    std::array<QSplitter*, kEditorCount> splitters{};
    QLineEdit* editFileName = nullptr;

    // "Salva" and "Annulla" of pages keyboard, file, TCP, HTTP, UDP, options.
    std::array<QPushButton*, 6> saveButtons{};
    std::array<QPushButton*, 6> cancelButtons{};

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

    // Status bar panels 0 to 3.
    std::array<QLabel*, 4> statusPanels{};
};

class TfrmMainVarlisk : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMainVarlisk(TMainWindowOptions options, QWidget* parent = nullptr);
    ~TfrmMainVarlisk() override;

    // Start-up: builds the manager, loads everything, starts reading.
    void FormCreate();

    TMainWidgets ui;
    TTSManager& Manager() { return *TSManager; }
    IUserDialogs& Dialogs() { return *fDialogs; }

    // ---- start, tray, events (MainWindow.cpp)
    void ShowTrayNotice(const QString& title, const QString& text, bool force);
    // The start-up notice, once the icon has its place in the tray.
    void ShowStartNotice();
    void SetTrayHint(const QString& text);
    void SetTrayImage(int index);
    int TrayImage() const { return fTrayImage; }
    QString TrayHint() const;
    bool TrayIconShown() const;
    void StartReading();
    void StopReading();
    void BringWindowToFront(QWidget* w);
    void OpenWindow();     // "&Apri", double click on the icon
    void ShowMainWindow(); // Ctrl+Alt+Esc, a second start
    void HotKeyActivated(int id);
    // A later start's command line (--show, --profile NOME, anything else):
    // InstanceRequest answers at once, InstanceMessage then does it.
    TInstanceReply InstanceRequest(const QStringList& arguments) const;
    void InstanceMessage(const QStringList& arguments);
    void CloseRequest();     // close button, "&Chiudi Gestione", minimise
    void TerminateRequest(); // "&Termina" / "Termina "
    void Terminate();        // ends without questions
    void SetSuspended(bool suspended);
    void OnDispoState(int dispo, bool isok, const std::string& statedesc);
    void OnDispoError(int dispo, const std::string& errdesc);
    // A file, TCP or UDP delivery ended (main thread).
    void OnOutputResult(const TOutputResult& result);
    // Tray image 0 and the plain hint, or the error image while an output is failing.
    void SetTrayStateOk();
    void CheckOldVersion();
    QString StatusText(int panel) const;
    bool FirstRun() const { return fFirstRun; }
    bool IsTerminating() const { return fTerminating; }
    TGlobalHotKeys* HotKeys() const { return fHotKeys; }

    // ---- settings pages (MainWindowSettings.cpp)
    void FillControlsFromConfig();
    void ReadControlsIntoConfig();
    void FillBruPorts(const std::string& selected);
    std::string SelectedBruPort() const;
    void ValidateSettings();
    void SaveSettings(bool withProfile);
    // False when the user chose Cancel.
    bool AskToSaveChanges(bool profileForm);
    void SetChangesPending(bool value);
    void SetProfileSaved(bool value);
    void UpdateChangeIndicator();
    int ChangeIndicatorImageIndex() const { return fIndicatorImage; }
    bool ChangesPending() const { return fchangespending; }
    bool ProfileSaved() const { return fprofilesaved; }
    bool IsLoading() const { return isloading; }
    void ConfigChange();
    void Button1Click(); // every "Salva"
    void Button3Click(); // "Annulla" of the keyboard page
    void Button4Click(); // "Annulla" of the other pages
    void Timer1Timer();
    void PageControl1Change();
    void B1Click(); // "Backup Impostazioni"
    void R3Click(); // "Ripristino Impostazioni"
    void ApplyAutostart();
    QString HttpHint() const;
    // The editor's lines as the manager and the settings files take them.
    static QStringList EditorLines(const QPlainTextEdit* editor);
    static void SetEditorLines(QPlainTextEdit* editor, const QStringList& lines);
    QPlainTextEdit* ActiveTemplateEditor() const;

    // ---- profiles (MainWindowProfiles.cpp)
    bool ReloadConfiguration();
    void RebuildProfileMenu();
    void SelectProfile(const std::string& name, bool notify);
    void SaveCurrentProfile();                               // "&Salva" of the profile menu
    void SaveProfileAs(const std::string& name, int hotkey); // store the keyboard template under a name
    void SaveProfileWithName();                              // "Sal&va con nome"
    void ApplyForcedProfile();
    void HandKeyboardTemplateToManager();
    const std::string& ProfileName() const { return profilename; }
    void Nuovo1Click();                // "&Nuovo"
    void gestisciprofili1Click();      // "&Proprietà": rename, change the hot key, delete
    void Settacomepredefinito1Click(); // "Setta come pre&definito"
    // A fixed item of "&Profili" by its object name ("Nuovo1", "Salva1",
    // "Salvaprofilo1", "gestisciprofili1", "Settacomepredefinito1").
    QAction* ProfileMenuItem(const char* objectName) const;
    // The profile items of "&Profili", in list order.
    QList<QAction*> ProfileItems() const;

    // ---- template editors: lists, highlighting, "&Inserisci", "&Modifica"
    TTemplateEditing* TemplateEditing() const { return fTemplateEditing; }

    // ---- editing lock (MainWindowLock.cpp)
    bool EditingEnabled() const;
    void SetEditingEnabled(bool enabled);
    void EnableEditing(bool atStart);
    // False when the user chose Cancel in the save question.
    bool DisableEditing();
    void SetPagesEnabled(bool enabled);

    // ---- card page, log page, readers (MainWindowCardLog.cpp)
    void CardDataHandler(const TCardValues& values);
    void FeedLog();
    void ClearLogPage();
    QStringList LogPageLines() const;
    void RefreshReaderLists(bool keep);
    void ReaderListChanged();
    void OpenHelp();

    // ---- about box
    void ShowAbout();

signals:
    // Every notice shown as a balloon or, forced, as a message box.
    void TrayNoticeShown(const QString& title, const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildMenus();
    void BuildTray();
    void BuildPages();
    void BuildStatusBar();
    QWidget* BuildKeyboardPage();
    QWidget* BuildFilePage();
    QWidget* BuildAdvancedPage();
    QWidget* BuildOptionsPage();
    QWidget* BuildCardPage();
    QWidget* BuildLogPage();
    QWidget* BuildEditorArea(TEditorIndex index, const QString& title);
    QWidget* BuildButtonBar(int page, QWidget* options);
    void ConnectChangeTracking();
    void SetDefaultEditorTexts();
    void ckCrsClick();
    void ckPwdClick();
    void AddProfileMenuItems();
    std::string DataPath() const;
    QString ExecutablePath() const;

    TMainWindowOptions fOptions;
    std::shared_ptr<IUserDialogs> fDialogs;
    std::unique_ptr<TTSManager> TSManager;
    TGlobalHotKeys* fHotKeys = nullptr;
    TTemplateEditing* fTemplateEditing = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* TimerCNS = nullptr;
    QTimer* fTrayClickTimer = nullptr;

    bool isloading = false;
    std::string profilename;
    bool fchangespending = false;
    bool fprofilesaved = true;
    bool inTimer = false;
    bool editmemo = false;
    bool fFirstRun = false;
    bool fTerminating = false;
    bool fCreated = false;
    bool fEditingEnabled = false;
    int fTrayImage = 0;
    int fIndicatorImage = 0;
    QString fTrayHint;
    TOutputAlarm fOutputAlarm;
    // The keyboard editor's lines last handed to the manager: "Annulla" on
    // the keyboard page gives them back.
    QStringList fKeyboardTemplateLines;
};

} // namespace varlisk
