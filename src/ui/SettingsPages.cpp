/*
 * Keeps the settings pages and the manager's configuration in step. Filling runs inside a Loading
 * scope, so the change signals connected in the constructor do not mark changes. Reading goes into
 * a copy of the configuration: ValidateSettings checks that copy, and ReadControlsIntoConfig moves
 * it into the manager. Most fields go through the name binder, while ports, templates, file name,
 * password and autostart are handled here by hand. SaveAndApply chains validate, read, save,
 * reload, refill and restart reading, and AskToSaveChanges, backup and restore reuse the same fill
 * and read steps.
 */
#include "ui/SettingsPages.h"

#include "badge/SerialDiscovery.h"
#include "manager/Manager.h"
#include "manager/Outputs.h"
#include "manager/TextLines.h"
#include "system/Cp1252.h"
#include "system/Log.h"
#include "ui/Application.h"
#include "ui/Autostart.h"
#include "ui/EditorText.h"
#include "ui/PasswordHash.h"
#include "ui/SettingsBinder.h"
#include "ui/TrayPresence.h"
#include "ui/UserDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <algorithm>

namespace varlisk {

namespace {
// An editor's full text as the configuration holds it: every line ended by CR LF.
std::string EditorText(const QPlainTextEdit* editor) {
    return JoinLinesCrLf(EditorLinesCp1252(editor));
}

QPlainTextEdit* EditorOf(const TSettingsControls& ui, const TOutputRow& output) {
    // The output's editorPage indexes the editors array, so each output row must map to an
    // existing editor.
    return ui.outputs.editors[static_cast<size_t>(output.editorPage)];
}

} // namespace

TSettingsPages::TSettingsPages(TSettingsPagesWindow window, QObject* parent)
    : QObject(parent), fWindow(std::move(window)) {
    SetDefaultEditorTexts();
    ConnectChangeTracking();
}

void TSettingsPages::SetDefaultEditorTexts() {
    const auto loading = Loading();
    TSettingsControls& ui = fWindow.controls;
    // Only editors of outputs with a templateText are refilled from the configuration later, so
    // the other editors keep these default lines.
    for (const auto& output : kOutputTable)
        SetEditorLines(EditorOf(ui, output), ToQLines(output.defaultLines()));
    ui.outputs.editFileName->clear();
}

// ---- change tracking

namespace {
// A serial reader's port list with the setting it stores; the binder leaves
// both alone (see IsUnboundSetting).
struct TPortList {
    QComboBox* box;
    std::string TTSCfg::*setting;
};

// Pairs each port combo box with a member pointer, so filling and reading loop over both serial
// readers through c.*port.setting.
std::array<TPortList, 2> PortLists(const TSettingsControls& ui) {
    return {{{ui.cbBruPort, &TTSCfg::selectedcom}, {ui.cbBarcodePort, &TTSCfg::barcodeport}}};
}
} // namespace

void TSettingsPages::ConnectChangeTracking() {
    TSettingsControls& ui = fWindow.controls;
    auto changed = [this] { ConfigChange(); };
    ConnectBoundControls(fWindow.form, this, Guarded(changed));
    // The controls of the settings the binder leaves alone.
    connect(ui.ckAutostart, &QCheckBox::toggled, this, Guarded(changed));
    // Only a port chosen or typed by the user counts: refilling the box does not.
    for (const TPortList& port : PortLists(ui)) {
        connect(port.box, &QComboBox::activated, this, Guarded(changed));
        // Typing a path in the editable box is caught by textEdited, which, unlike textChanged, is
        // not emitted when the text is set programmatically.
        connect(port.box->lineEdit(), &QLineEdit::textEdited, this, Guarded(changed));
    }
    // The keyboard template belongs to the profile, which follows its own changes.
    for (const auto& output : kOutputTable)
        if (output.templateText)
            OnEditorTextChanged(EditorOf(ui, output), this, changed);
    // The smart-card and password boxes also enable or disable other controls, so they get their
    // own handlers, and each handler still calls ConfigChange first.
    connect(ui.ckUseSmartcard, &QCheckBox::toggled, this, Guarded([this] { EnableReaderLists(); }));
    connect(ui.ckRequirePwd, &QCheckBox::toggled, this, Guarded([this] { EnablePasswordFields(); }));
}

void TSettingsPages::ConfigChange() {
    // isloading is true only within a Loading() scope, so changes made by FillControlsFromConfig
    // or SetDefaultEditorTexts are ignored.
    if (!isloading)
        SetChangesPending(true);
}

void TSettingsPages::EnableReaderLists() {
    ConfigChange();
    TSettingsControls& ui = fWindow.controls;
    ui.cbReader1->setEnabled(ui.ckUseSmartcard->isChecked());
    ui.cbReader2->setEnabled(ui.ckUseSmartcard->isChecked());
}

void TSettingsPages::EnablePasswordFields() {
    ConfigChange();
    TSettingsControls& ui = fWindow.controls;
    const bool on = ui.ckRequirePwd->isChecked();
    ui.edPwd1->setEnabled(on);
    ui.edPwd2->setEnabled(on);
    // Turning the password on also ticks ckModificheDisab, while turning it off leaves that box as
    // it was.
    if (on)
        ui.ckModificheDisab->setChecked(true);
}

void TSettingsPages::SetChangesPending(bool value) {
    fchangespending = value;
    // Emitted on every call, even when the value stays the same, so listeners should re-read
    // ChangesPending.
    emit ChangesPendingChanged();
}

// ---- controls and configuration

QString TSettingsPages::HttpHint() const {
    return fWindow.controls.lbHttpHint->text();
}

void TSettingsPages::FillControlsFromConfig() {
    TSettingsControls& ui = fWindow.controls;
    TTSManager& manager = fWindow.Manager();
    const TTSCfg& c = manager.Cfg;
    {
        // Everything inside this block runs with isloading set, so the controls' signals mark
        // nothing. The scope ends before SetChangesPending(false) below.
        const auto loading = Loading();
        FillBoundControls(fWindow.form, c);
        // The settings the binder leaves alone (see IsUnboundSetting).
        for (const TPortList& port : PortLists(ui))
            FillPortChoices(port.box, c.*port.setting);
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

        for (const auto& output : kOutputTable)
            if (output.templateText)
                SetEditorLines(EditorOf(ui, output), ToQLines(SplitLines(c.*output.templateText)));
    }
    SetChangesPending(false);
}

void TSettingsPages::FillPortChoices(QComboBox* cb, const std::string& selected) {
    cb->clear();
    cb->addItem(QStringLiteral("Automatica"), QString());
    // Ports with a stable name first: stored that way, the setting survives
    // the adapter coming back as another ttyUSB.
    auto devices = ListSerialDevices();
    // Entries with a byId come first, and each group keeps its discovery order. For example,
    // [ttyS0, ttyUSB0 with byId] becomes [ttyUSB0, ttyS0].
    std::stable_partition(devices.begin(), devices.end(), [](const TSerialDevice& d) { return !d.byId.empty(); });
    for (const auto& d : devices) {
        const QString name = FromCp1252(PortName(d));
        cb->addItem(PortChoiceText(d), name);
    }
    // A stored empty value selects the first item, whose data is empty; any other value is matched
    // on item data, not on the shown text. A stored path that is not found is shown as typed text,
    // so the setting of an absent adapter is kept.
    const int i = selected.empty() ? 0 : cb->findData(FromCp1252(selected));
    if (i >= 0)
        cb->setCurrentIndex(i);
    else
        cb->setEditText(FromCp1252(selected));
}

std::string TSettingsPages::SelectedPortChoice(const QComboBox* cb) {
    const QString text = cb->currentText().trimmed();
    // The current text is matched against the shown texts. A chosen item yields its data, which is
    // empty for Automatica and the port name otherwise, while typed text matching no item is
    // stored as typed.
    const int i = cb->findText(text, Qt::MatchExactly);
    if (i >= 0)
        return ToCp1252(cb->itemData(i).toString());
    return ToCp1252(text);
}

void TSettingsPages::ReadControlsIntoConfig() {
    TSettingsControls& ui = fWindow.controls;
    // Ticking the box here makes the controls show what ReadPageControls stores for
    // modifichedisab.
    if (ui.ckRequirePwd->isChecked())
        ui.ckModificheDisab->setChecked(true);
    // The manager's configuration is replaced in one assignment, only after the whole page,
    // password included, has been read into the copy.
    TTSCfg scratch = fWindow.Manager().Cfg;
    ReadControlsIntoConfig(scratch);
    fWindow.Manager().Cfg = std::move(scratch);
}

void TSettingsPages::ReadControlsIntoConfig(TTSCfg& c) const {
    ReadPageControls(c);
    // The trimmed text of the first password field and the hash already stored in c go to
    // PasswordToStore.
    c.pwdmodifiche = PasswordToStore(fWindow.controls.edPwd1->text().trimmed(), c.pwdmodifiche);
}

void TSettingsPages::ReadPageControls(TTSCfg& c) const {
    const TSettingsControls& ui = fWindow.controls;
    // Bound fields are read first, and the lines below then override what the binder gave for
    // modifichedisab and the settings handled by hand.
    ReadBoundControls(fWindow.form, c);
    // A password demands the lock, whether or not the box shows it yet.
    if (ui.ckRequirePwd->isChecked())
        c.modifichedisab = true;
    // The rules that differ from the binder's.
    QString fileName = ui.outputs.editFileName->text();
    // Only CR LF pairs are removed, wherever they appear in the name. For example, a name pasted
    // as out.txt followed by CR LF becomes out.txt.
    fileName.remove(QStringLiteral("\r\n"));
    c.filename = ToCp1252(fileName.trimmed());
    for (const TPortList& port : PortLists(ui))
        c.*port.setting = SelectedPortChoice(port.box);
    for (const auto& output : kOutputTable)
        if (output.templateText)
            c.*output.templateText = EditorText(EditorOf(ui, output));
    // Shown, but the check is always recomputed.
    c.ricalcolacheckid = true;
}

void TSettingsPages::ValidateSettings() {
    const TSettingsControls& ui = fWindow.controls;
    auto fail = [](const char* msg) { throw EDontLogException(msg); };
    // Each output checks what the page would save.
    TTSCfg scratch = fWindow.Manager().Cfg;
    ReadPageControls(scratch);
    // Outputs are checked in kCheckOrder. The first check that returns a message throws
    // EDontLogException with it, so only one message is reported.
    for (const TOutputRow* output : kCheckOrder)
        if (const char* why = output->check ? output->check(scratch) : nullptr)
            fail(why);
    if (ui.ckRequirePwd->isChecked() && ui.edPwd1->text() != ui.edPwd2->text())
        fail("Le due password inserite non coincidono");
}

QString PortChoiceText(const TSerialDevice& d) {
    QString what;
    // For a USB device whose product is X, the text is the port name, two spaces, and then
    // (adattatore USB: X).
    if (!IsUsbSerial(d.kind))
        what = QStringLiteral("porta seriale del computer");
    else if (d.product.empty())
        what = QStringLiteral("adattatore USB");
    else
        what = QStringLiteral("adattatore USB: ") + FromCp1252(d.product);
    return FromCp1252(PortName(d)) + QStringLiteral("  (") + what + QStringLiteral(")");
}

void TSettingsPages::ApplyAutostart() {
    TTSCfg& c = fWindow.Manager().Cfg;
    const bool wanted = fWindow.controls.ckAutostart->isChecked();
    // Returns when the box matches the stored flag, so the autostart file is written or deleted
    // only when the choice changes.
    if (wanted == c.autostart)
        return;
    c.autostart = wanted;
    if (wanted)
        WriteAutostart(fWindow.ExecutablePath());
    else
        DeleteAutostart();
}

void TSettingsPages::SaveSettings(bool withProfile) {
    // The profile is saved first, then the configuration, then autostart, and the pending flag is
    // cleared only after all three have returned.
    if (withProfile)
        fWindow.SaveCurrentProfile();
    fWindow.Manager().SaveConfig();
    ApplyAutostart();
    SetChangesPending(false);
}

void TSettingsPages::SaveAndApply() {
    // Validation throws before anything is read or saved, so a rejected page leaves the
    // configuration and the files as they were.
    ValidateSettings();
    TTrayPresence::TOneNotice notice(fWindow.Tray());
    ReadControlsIntoConfig();
    SaveSettings(true);
    fWindow.ReloadConfiguration();
    // After the reload, the controls are refilled from what was actually stored, which also clears
    // the pending flag.
    FillControlsFromConfig();
    fWindow.StartReading();
    // The first poll now rather than at the next tick, so that a reader the
    // new settings cannot use is told in the same balloon as the save.
    fWindow.Manager().TimerCns();
    TSLog("Impostazioni salvate");
    fWindow.Tray().SetIconVisible(!fWindow.Manager().Cfg.hideicon);
    notice.Show(QStringLiteral("Impostazioni salvate"));
}

void TSettingsPages::RevertKeyboardPage() {
    fWindow.RevertKeyboardTemplate();
    FillControlsFromConfig();
}

void TSettingsPages::RevertSettingsPage() {
    FillControlsFromConfig();
}

bool TSettingsPages::AskToSaveChanges() {
    // With no settings pending, the keyboard template question decides, and its false on Cancel is
    // returned as is.
    if (!fchangespending)
        return fWindow.AskToSaveProfile();
    const auto answer =
        fWindow.Dialogs().Ask(fWindow.form, QMessageBox::Warning, QStringLiteral("Salvare le modifiche effettuate?"),
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) {
        ReadControlsIntoConfig();
        SaveSettings(true);
    } else if (answer == QMessageBox::No) {
        // No discards the edits by refilling the controls from the configuration, which also
        // clears the pending flag.
        FillControlsFromConfig();
    } else {
        return false;
    }
    return true;
}

// ---- backup and restore

void TSettingsPages::BackupSettings() {
    IUserDialogs& dialogs = fWindow.Dialogs();
    const QString path = dialogs.SaveBackupFileName(fWindow.form);
    if (path.isEmpty())
        return;
    fWindow.Manager().BackupConfig(path.toStdString());
    dialogs.Inform(fWindow.form, QStringLiteral("Backup eseguito"));
}

void TSettingsPages::RestoreSettings() {
    IUserDialogs& dialogs = fWindow.Dialogs();
    const QString path = dialogs.OpenBackupFileName(fWindow.form);
    if (path.isEmpty())
        return;
    if (dialogs.Ask(fWindow.form, QMessageBox::Question,
                    QStringLiteral("procedere con il ripristino della configurazione contenuta in ") + path +
                        QStringLiteral(" ?"),
                    QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    // Restore problems are collected and shown only after the menu, configuration and controls are
    // rebuilt. Each problem gets its own message, followed by the summary, and reading restarts
    // last.
    const auto problems = fWindow.Manager().RestoreConfig(path.toStdString());
    fWindow.RebuildProfileMenu();
    fWindow.ReloadConfiguration();
    FillControlsFromConfig();
    TSLog("Ripristinato backup " + ToCp1252(path));
    for (const auto& p : problems)
        dialogs.Inform(fWindow.form, FromCp1252(p));
    dialogs.Inform(fWindow.form, QStringLiteral("Ripristino eseguito"));
    fWindow.StartReading();
}

// ---- smart-card reader lists

void TSettingsPages::RefreshReaderLists(bool keep) {
    TTSManager& manager = fWindow.Manager();
    std::vector<std::string> present;
    manager.LoadSmartCardReaders(present);
    const QStringList names = ToQLines(present);
    const TTSCfg& c = manager.Cfg;

    auto fill = [&](QComboBox* box, const std::string& configured) {
        QStringList items = names;
        const QString name = FromCp1252(configured);
        // With keep, a configured reader that is not present is put first so it stays selected;
        // for example, a configured reader R that is absent gives [R, present readers]. Without
        // keep, findText returns -1 and the box has no current item.
        if (keep && !name.isEmpty() && !items.contains(name))
            items.prepend(name);
        box->clear();
        box->addItems(items);
        box->setCurrentIndex(box->findText(name, Qt::MatchExactly));
    };
    fill(fWindow.controls.cbReader1, c.selectedreader);
    fill(fWindow.controls.cbReader2, c.selectedreaderNFC);
}

void TSettingsPages::ReaderListChanged() {
    // What the reader list shows now, without a configured reader that is gone.
    RefreshReaderLists(false);
}

} // namespace varlisk
