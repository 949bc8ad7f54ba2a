// The settings pages: controls to and from the configuration, the checks
// before saving, "Salva", "Annulla", the save question, backup and restore,
// the one-second tick and which menus each page enables.

#include "ui/MainWindow.h"

#include "badge/SerialDiscovery.h"
#include "manager/DefaultTemplates.h"
#include "manager/TextLines.h"
#include "system/Cp1252.h"
#include "system/Log.h"
#include "ui/Application.h"
#include "ui/Autostart.h"
#include "ui/Images.h"
#include "ui/PasswordHash.h"
#include "ui/SettingsBinder.h"
#include "ui/TemplateEditing.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <algorithm>

namespace varlisk {

namespace {
// Sets a flag for the block and clears it however the block is left.
struct TFlagGuard {
    // The destructor clears the flag rather than restoring it, so this guard suits only flags that
    // are false outside the block.
    bool& flag;
    explicit TFlagGuard(bool& f, bool value) : flag(f) { flag = value; }
    ~TFlagGuard() { flag = false; }
};

QStringList ToQLines(const std::vector<std::string>& lines) {
    QStringList out;
    for (const auto& l : lines)
        out << FromCp1252(l);
    return out;
}

// The editor's lines encoded in CP1252, the form the manager's templates take.
std::vector<std::string> EditorLinesCp1252(const QPlainTextEdit* editor) {
    std::vector<std::string> lines;
    for (const QString& l : TfrmMainVarlisk::EditorLines(editor))
        lines.push_back(ToCp1252(l));
    return lines;
}

// An editor's full text as the configuration holds it: every line ended by CR LF.
std::string EditorText(const QPlainTextEdit* editor) {
    return JoinLinesCrLf(EditorLinesCp1252(editor));
}

std::string Trimmed(const QString& s) {
    return ToCp1252(s.trimmed());
}

// No usable target: empty, "0.0.0.0", or a numeric address missing octets.
// Host names are fine: the TCP and UDP outputs resolve them.
bool IsEmptyAddress(const QString& text) {
    // For example, "192.168.1" has three parts and "10..0.1" has an empty part, so both count as
    // empty. "server.local" is not numeric, so it passes.
    const QString t = text.trimmed();
    if (t.isEmpty() || t == QLatin1String("0.0.0.0"))
        return true;
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    if (!numeric.match(t).hasMatch())
        return false;
    const QStringList parts = t.split(QLatin1Char('.'));
    return parts.size() != 4 || parts.contains(QString());
}
} // namespace

// Empty text gives no lines rather than one empty line. A trailing newline gives a trailing empty
// line, so "a\nb\n" becomes "a", "b", "".
QStringList TfrmMainVarlisk::EditorLines(const QPlainTextEdit* editor) {
    const QString text = editor->toPlainText();
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char('\n'));
}

void TfrmMainVarlisk::SetEditorLines(QPlainTextEdit* editor, const QStringList& lines) {
    // Joining with "\n" is the inverse of EditorLines, so the two round-trip.
    editor->setPlainText(lines.join(QLatin1Char('\n')));
}

void TfrmMainVarlisk::SetDefaultEditorTexts() {
    TFlagGuard loading(isloading, true);
    SetEditorLines(ui.editors[edKeyboard], ToQLines(DefaultKeyboardTemplateLines()));
    // The file, TCP and HTTP editors start from the same record template.
    SetEditorLines(ui.editors[edFile], ToQLines(DefaultRecordTemplateLines()));
    SetEditorLines(ui.editors[edTcp], ToQLines(DefaultRecordTemplateLines()));
    SetEditorLines(ui.editors[edHttp], ToQLines(DefaultRecordTemplateLines()));
    SetEditorLines(ui.editors[edUdp], ToQLines(DefaultUdpTemplateLines()));
    ui.editFileName->clear();
}

// Returns null on pages with no template editor and on an advanced sub-page it does not know.
QPlainTextEdit* TfrmMainVarlisk::ActiveTemplateEditor() const {
    switch (ui.PageControl1->currentIndex()) {
    case pgKeyboard:
        return ui.editors[edKeyboard];
    case pgFile:
        return ui.editors[edFile];
    case pgAdvanced:
        switch (ui.advancedPages->currentIndex()) {
        case apTcp:
            return ui.editors[edTcp];
        case apHttp:
            return ui.editors[edHttp];
        case apUdp:
            return ui.editors[edUdp];
        }
        return nullptr;
    default:
        return nullptr;
    }
}

// ---- change tracking

void TfrmMainVarlisk::ConfigChange() {
    // Changes made while controls are being filled are ignored.
    if (!isloading)
        SetChangesPending(true);
}

void TfrmMainVarlisk::ckCrsClick() {
    ConfigChange();
    // The reader choices are usable only while the smartcard option is ticked.
    ui.cbReader1->setEnabled(ui.ckUseSmartcard->isChecked());
    ui.cbReader2->setEnabled(ui.ckUseSmartcard->isChecked());
}

void TfrmMainVarlisk::ckPwdClick() {
    ConfigChange();
    const bool on = ui.ckRequirePwd->isChecked();
    ui.edPwd1->setEnabled(on);
    ui.edPwd2->setEnabled(on);
    // Requiring a password also ticks ckModificheDisab. ReadControlsIntoConfig applies the same
    // rule.
    if (on)
        ui.ckModificheDisab->setChecked(true);
}

void TfrmMainVarlisk::SetChangesPending(bool value) {
    fchangespending = value;
    UpdateChangeIndicator();
}

void TfrmMainVarlisk::SetProfileSaved(bool value) {
    fprofilesaved = value;
    UpdateChangeIndicator();
}

// Image 0 means editing is off, whatever else is pending. Otherwise it is 1, or 2 when settings
// are pending or the profile is unsaved. The tooltips are indexed the same way.
void TfrmMainVarlisk::UpdateChangeIndicator() {
    int image = 0;
    if (EditingEnabled())
        image = (fchangespending || !fprofilesaved) ? 2 : 1;
    fIndicatorImage = image;
    const QIcon icon = ChangeIndicatorImage(image);
    ui.actEditing->setIcon(icon);
    ui.changeIndicator->setPixmap(icon.pixmap(16, 16));
    static const char* const tips[3] = {"Modifiche disabilitate", "Modifiche abilitate",
                                        "Modifiche abilitate, ci sono modifiche non salvate"};
    ui.changeIndicator->setToolTip(QString::fromUtf8(tips[image]));
}

// ---- controls and configuration

QString TfrmMainVarlisk::HttpHint() const {
    return ui.lbHttpHint->text();
}

void TfrmMainVarlisk::FillControlsFromConfig() {
    // Everything inside the guard sets controls without calling ConfigChange; the pending flag is
    // cleared only after the guard ends.
    const TTSCfg& c = TSManager->Cfg;
    {
        TFlagGuard loading(isloading, true);
        FillBoundControls(this, c);
        // The settings the binder leaves alone (see IsUnboundSetting).
        FillBruPorts(c.selectedcom);
        ui.cbReader1->setEnabled(c.usesmartcard);
        ui.cbReader2->setEnabled(c.usesmartcard);
        // The stored password is only a hash: the fields start empty, and
        // left empty they keep it.
        ui.edPwd1->clear();
        ui.edPwd2->clear();
        ui.edPwd1->setEnabled(c.requirepwd);
        ui.edPwd2->setEnabled(c.requirepwd);

        ui.lbHttpHint->setText(QStringLiteral("http://<ip>:") + QString::number(c.httpport) +
                               QStringLiteral("/getcard"));

        SetEditorLines(ui.editors[edTcp], ToQLines(SplitLines(c.memototcp)));
        SetEditorLines(ui.editors[edFile], ToQLines(SplitLines(c.memotofile)));
        SetEditorLines(ui.editors[edHttp], ToQLines(SplitLines(c.memotohttp)));
        SetEditorLines(ui.editors[edUdp], ToQLines(SplitLines(c.memotoudp)));

        // The stored templates are handed to the manager here, so the outputs use what the
        // configuration holds, not unsaved edits.
        TSManager->getStringToTcp(EditorLinesCp1252(ui.editors[edTcp]));
        TSManager->getStringToFile(EditorLinesCp1252(ui.editors[edFile]));
        TSManager->getStringToHttp(EditorLinesCp1252(ui.editors[edHttp]));
        TSManager->getStringToUDP(EditorLinesCp1252(ui.editors[edUdp]));
    }
    SetChangesPending(false);
    UpdateChangeIndicator();
}

void TfrmMainVarlisk::FillBruPorts(const std::string& selected) {
    QComboBox* cb = ui.cbBruPort;
    cb->clear();
    // Each item's data is the port name to store. "Automatica" stores an empty name.
    cb->addItem(QStringLiteral("Automatica"), QString());
    // Ports with a stable name first: stored that way, the setting survives
    // the adapter coming back as another ttyUSB.
    auto devices = ListSerialDevices();
    // stable_partition keeps the listing order within each group.
    std::stable_partition(devices.begin(), devices.end(), [](const TSerialDevice& d) { return !d.byId.empty(); });
    for (const auto& d : devices) {
        const QString name = FromCp1252(PortName(d));
        cb->addItem(name + QStringLiteral("  (") + FromCp1252(PortLabel(d)) + QStringLiteral(")"), name);
    }
    // An empty setting selects "Automatica". A stored port that is not listed is shown as edit
    // text, so it is kept rather than lost.
    const int i = selected.empty() ? 0 : cb->findData(FromCp1252(selected));
    if (i >= 0)
        cb->setCurrentIndex(i);
    else
        cb->setEditText(FromCp1252(selected));
}

std::string TfrmMainVarlisk::SelectedBruPort() const {
    const QString text = ui.cbBruPort->currentText().trimmed();
    // Text that matches a listed item stores that item's port name, so "Automatica" gives an empty
    // string. Typed text that matches no item is stored as written.
    const int i = ui.cbBruPort->findText(text, Qt::MatchExactly);
    if (i >= 0)
        return ToCp1252(ui.cbBruPort->itemData(i).toString());
    return ToCp1252(text);
}

void TfrmMainVarlisk::ReadControlsIntoConfig() {
    if (ui.ckRequirePwd->isChecked())
        ui.ckModificheDisab->setChecked(true);
    TTSCfg& c = TSManager->Cfg;
    ReadBoundControls(this, c);
    // The rules that differ from the binder's.
    QString fileName = ui.editFileName->text();
    // Only CR LF pairs are removed before trimming.
    fileName.remove(QStringLiteral("\r\n"));
    c.filename = Trimmed(fileName);
    c.selectedcom = SelectedBruPort();
    // The typed password is trimmed; per FillControlsFromConfig, leaving the field empty keeps the
    // stored hash.
    c.pwdmodifiche = PasswordToStore(ui.edPwd1->text().trimmed(), c.pwdmodifiche);
    c.memototcp = EditorText(ui.editors[edTcp]);
    c.memotofile = EditorText(ui.editors[edFile]);
    c.memotohttp = EditorText(ui.editors[edHttp]);
    c.memotoudp = EditorText(ui.editors[edUdp]);
    // Reader #2 is only a second reader when it differs from #1.
    if (c.selectedreaderNFC == c.selectedreader)
        c.selectedreaderNFC.clear();
    // Shown, but the check is always recomputed.
    c.ricalcolacheckid = true;
}

void TfrmMainVarlisk::ValidateSettings() {
    // The first failing check throws, so nothing reaches the configuration. Button1Click validates
    // before it reads the controls.
    auto fail = [](const char* msg) { throw EDontLogException(msg); };
    if (ui.ckSendTcp->isChecked() && IsEmptyAddress(ui.edTcpIp->text()))
        fail("Indirizzo IP del Server TCP non valido");
    if (ui.ckSendTcp->isChecked() && ui.spTcpPort->value() == 0)
        fail("Porta del Server TCP non valida");
    if (ui.ckSendUdp->isChecked() && IsEmptyAddress(ui.edUdpIp->text()))
        fail("Indirizzo IP del Server UDP non valido");
    if (ui.ckSendUdp->isChecked() && ui.spUdpPort->value() == 0)
        fail("Porta del Server UDP non valida");
    if (ui.ckHttpServer->isChecked() && ui.spHttpPort->value() == 0)
        fail("Porta HTTP non valida");
    if (ui.ckSaveFile->isChecked() && ui.edFileFolder->text().trimmed().isEmpty())
        fail("Cartella per salvataggio su file non valida");
    if (ui.ckSaveFile->isChecked() && ui.editFileName->text().trimmed().isEmpty())
        fail("Nome file per salvataggio su file non valido");
    if (ui.ckRequirePwd->isChecked() && ui.edPwd1->text() != ui.edPwd2->text())
        fail("Le due password inserite non coincidono");
}

void TfrmMainVarlisk::ApplyAutostart() {
    TTSCfg& c = TSManager->Cfg;
    const bool wanted = ui.ckAutostart->isChecked();
    // The autostart entry is written or deleted only when the choice has changed.
    if (wanted == c.autostart)
        return;
    c.autostart = wanted;
    if (wanted)
        WriteAutostart(ExecutablePath());
    else
        DeleteAutostart();
}

void TfrmMainVarlisk::SaveSettings(bool withProfile) {
    if (withProfile)
        SaveCurrentProfile();
    TSManager->SaveConfig();
    ApplyAutostart();
    SetChangesPending(false);
    UpdateChangeIndicator();
}

void TfrmMainVarlisk::Button1Click() {
    // Order matters here: validate, read the controls, save with the profile, reload (which picks
    // the profile again), refill the controls, and only then restart reading.
    ValidateSettings();
    ReadControlsIntoConfig();
    SaveSettings(true);
    ReloadConfiguration();
    FillControlsFromConfig();
    StartReading();
    TSLog("Impostazioni salvate");
    ui.trayIcon->setVisible(!TSManager->Cfg.hideicon);
    ShowTrayNotice(AppTitle(), QStringLiteral("Impostazioni salvate"), false);
}

void TfrmMainVarlisk::Button3Click() {
    {
        TFlagGuard loading(isloading, true);
        // The keyboard editor goes back to the copy last handed to the manager, and the settings
        // controls go back to the stored configuration.
        SetEditorLines(ui.editors[edKeyboard], fKeyboardTemplateLines);
    }
    ui.editors[edKeyboard]->viewport()->update();
    SetProfileSaved(true);
    FillControlsFromConfig();
}

void TfrmMainVarlisk::Button4Click() {
    FillControlsFromConfig();
}

bool TfrmMainVarlisk::AskToSaveChanges(bool profileForm) {
    // Settings pending outside the profile form lead to the settings question below; otherwise
    // only an unsaved profile is asked about. The function returns false only on Cancel.
    if (profileForm || !fchangespending) {
        if (fprofilesaved)
            return true;
        const auto answer =
            fDialogs->Ask(this, QMessageBox::Warning, QStringLiteral("Salvare le modifiche al profilo?"),
                          QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Yes) {
            SaveCurrentProfile();
        } else if (answer == QMessageBox::No) {
            // No discards the edits by reloading the named profile without a notice.
            SetProfileSaved(true);
            if (!profilename.empty())
                SelectProfile(profilename, false);
        } else {
            return false;
        }
        return true;
    }
    const auto answer = fDialogs->Ask(this, QMessageBox::Warning, QStringLiteral("Salvare le modifiche effettuate?"),
                                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) {
        ReadControlsIntoConfig();
        // Yes saves the settings and the current profile together; No restores the controls from
        // the configuration.
        SaveSettings(true);
    } else if (answer == QMessageBox::No) {
        FillControlsFromConfig();
    } else {
        return false;
    }
    return true;
}

// ---- backup and restore

void TfrmMainVarlisk::B1Click() {
    const QString path = fDialogs->SaveBackupFileName(this);
    if (path.isEmpty())
        return;
    TSManager->BackupConfig(path.toStdString());
    fDialogs->Inform(this, QStringLiteral("Backup eseguito"));
}

void TfrmMainVarlisk::R3Click() {
    const QString path = fDialogs->OpenBackupFileName(this);
    if (path.isEmpty())
        return;
    if (fDialogs->Ask(this, QMessageBox::Question,
                      QStringLiteral("procedere con il ripristino della configurazione contenuta in ") + path +
                          QStringLiteral(" ?"),
                      QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    // The menu is rebuilt before the configuration is reloaded, so the restored profile list is in
    // place when the starting profile is chosen.
    const auto problems = TSManager->RestoreConfig(path.toStdString());
    RebuildProfileMenu();
    ReloadConfiguration();
    FillControlsFromConfig();
    TSLog("Ripristinato backup " + ToCp1252(path));
    // Each problem the restore reports is shown before the completion message.
    for (const auto& p : problems)
        fDialogs->Inform(this, FromCp1252(p));
    fDialogs->Inform(this, QStringLiteral("Ripristino eseguito"));
    StartReading();
}

// ---- one-second tick

void TfrmMainVarlisk::Timer1Timer() {
    // A tick that arrives while the previous one is still running, for example during a dialog, is
    // skipped.
    if (inTimer)
        return;
    TFlagGuard busy(inTimer, true);
    // The magnetic reader is checked only when the manager is not suspended and the reader is in
    // use; the log is fed on every tick.
    if (!TSManager->Suspended() && TSManager->Cfg.usebru) {
        if (TSManager->MagneticReaderStateOk()) {
            SetTrayStateOk();
            const IBadgeReader* reader = TSManager->BadgeReader();
            ui.statusPanels[0]->setText(reader ? QStringLiteral("Porta ") + FromCp1252(reader->PortInUse())
                                               : QString());
        } else {
            SetTrayImage(1);
            SetTrayHint(AppTitle() + QStringLiteral(" Errore lettore banda magnetica"));
            ui.statusPanels[0]->setText(QStringLiteral("ERRORE lettore banda magnetica"));
        }
    }
    FeedLog();
}

// ---- menus per page

void TfrmMainVarlisk::PageControl1Change() {
    const int page = ui.PageControl1->currentIndex();
    const bool editing = EditingEnabled();
    // The profile menu is usable only on the keyboard page, and the insert and edit menus only on
    // pages with a template editor, in every case only while editing is enabled.
    ui.menuProfili->menuAction()->setEnabled(editing && page == pgKeyboard);
    const bool editorPage = page == pgKeyboard || page == pgFile || page == pgAdvanced;
    ui.menuInserisci->menuAction()->setEnabled(editing && editorPage);
    ui.menuModifica->menuAction()->setEnabled(editing && editorPage);
    if (fTemplateEditing)
        fTemplateEditing->UpdateForPage();
}

} // namespace varlisk
