/*
 * Builds each output's settings page from its kOutputTable row. Every builder creates the
 * controls, ties its setting controls to settings through Bound, and stores the ones other code
 * reaches in the shared widget set. It then surrounds them with the template editor and button bar
 * lent by TOutputPageForm. The page table lists the builders in the table's order, and a
 * compile-time check rejects any drift between the two.
 */
#include "ui/OutputPages.h"

#include "platform/KeyboardBackends.h"
#include "system/Cp1252.h"
#include "ui/Application.h"
#include "ui/FormWidgets.h"
#include "ui/MainWindow.h"
#include "ui/SettingsBinder.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace varlisk {

namespace {

// A page that starts with the output's template editor under its caption;
// the caller adds the rest to the layout returned.
QVBoxLayout* EditorFirstPage(const TOutputPageForm& form, TOutputKind output, const QString& caption, QWidget*& page) {
    // The page goes back through the reference so the builder can keep adding to the returned
    // layout; the editor takes stretch 1, so it grows while the rows added later keep their
    // height.
    page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->addWidget(form.EditorArea(output, caption), 1);
    return v;
}

QWidget* KeyboardPage(const TOutputPageForm& form, const TOutputRow& output) {
    TMainWidgets& ui = form.ui;
    QWidget* panel = nullptr;
    QVBoxLayout* v = EditorFirstPage(form, output.kind, QStringLiteral("Testo da inviare"), panel);
    ui.ckSendEmuTas = Bound(new QCheckBox(QStringLiteral("Invia in emulazione Tastiera")), output.enabled);
    ui.ckSendEmuTas->setChecked(true);
    ui.ckPauseChar = Bound(new QCheckBox(QStringLiteral("Inserisci Pausa fra i caratteri")), &TTSCfg::pausechar);
    // The pause between characters takes 1 to 250, starting at 1; the label after it gives the
    // unit.
    ui.spPauseSec = Bound(NumberBox(1, 250, 1), &TTSCfg::pausesec);
    v->addWidget(form.ButtonBar(
        output.editorPage, Row({ui.ckSendEmuTas, ui.ckPauseChar, ui.spPauseSec, new QLabel(QStringLiteral("ms"))})));
    // How the keys reach the other programs: it differs between X11 and the
    // Wayland compositors, and explains a text that arrives nowhere.
    const std::string method = KeyboardMethodInUse();
    // With no method reported the label is left out entirely rather than shown empty.
    if (!method.empty()) {
        // The method name arrives as CP1252 bytes and is turned into UTF-8 before Qt reads it.
        auto* label = new QLabel(QString::fromStdString(Cp1252ToUtf8(method)));
        // Named so that it can be found by that name from outside this builder.
        label->setObjectName(QStringLiteral("lbKeyboardMethod"));
        v->addWidget(label);
    }
    return panel;
}

QWidget* FilePage(const TOutputPageForm& form, const TOutputRow& output) {
    TMainWidgets& ui = form.ui;
    auto* panel = new QWidget;
    auto* v = new QVBoxLayout(panel);
    ui.ckSaveFile = Bound(new QCheckBox(QStringLiteral("Salva in un file")), output.enabled);
    ui.edFileFolder = Bound(new QLineEdit, &TTSCfg::filefolder);
    ui.btFileFolder = new QToolButton;
    ui.btFileFolder->setText(QStringLiteral("..."));
    ui.btFileFolder->setToolTip(QStringLiteral("Scegli la cartella"));
    ui.editFileName = Bound(new QLineEdit, &TTSCfg::filename);
    // The name is a template, so it uses the editors' font.
    ui.editFileName->setFont(EditorFont());
    ui.ckAppendToFile = Bound(new QCheckBox(QStringLiteral("Accoda i dati se esiste")), &TTSCfg::appendtofile);

    // Three columns: captions, the field that stretches, the folder button; the switch and the
    // append box span all three.
    auto* grid = new QGridLayout;
    grid->addWidget(ui.ckSaveFile, 0, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Cartella")), 1, 0);
    grid->addWidget(ui.edFileFolder, 1, 1);
    grid->addWidget(ui.btFileFolder, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Nome file")), 2, 0);
    grid->addWidget(ui.editFileName, 2, 1, 1, 2);
    grid->addWidget(ui.ckAppendToFile, 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    v->addLayout(grid);
    v->addWidget(form.EditorArea(output.kind, QStringLiteral("Testo da salvare")), 1);
    v->addWidget(form.ButtonBar(output.editorPage, nullptr));

    QLineEdit* folder = ui.edFileFolder;
    // The lambda copies the field pointer and the chooser function, so it needs nothing from the
    // form after the builder returns; the window as context ends the connection along with it.
    QObject::connect(ui.btFileFolder, &QToolButton::clicked, form.window, Guarded([folder, choose = form.ChooseFolder] {
                         const QString chosen = choose(folder->text());
                         // An empty answer means the dialog was cancelled, and the folder already
                         // typed stays.
                         if (!chosen.isEmpty())
                             folder->setText(chosen);
                     }));
    return panel;
}

// A TCP or UDP page: the template, then the output switched on and its
// target, bound to the row's settings.
QWidget* NetworkOutputPage(const TOutputPageForm& form, const TOutputRow& output, const QString& sendCaption,
                           QCheckBox*& send, QLineEdit*& address, QSpinBox*& port) {
    // send, address and port are references into the widget set, so the caller's fields receive
    // the new controls.
    QWidget* page = nullptr;
    QVBoxLayout* v = EditorFirstPage(form, output.kind, QStringLiteral("Dati da inviare"), page);
    send = Bound(new QCheckBox(sendCaption), output.enabled);
    address = Bound(AddressField(), output.address);
    // Ports run from 0 to 65534 and start at 0.
    port = Bound(NumberBox(0, 65534, 0), output.port);
    v->addWidget(form.ButtonBar(output.editorPage, Row({send, new QLabel(QStringLiteral("Indirizzo IP")), address,
                                                        new QLabel(QStringLiteral("Porta")), port})));
    return page;
}

QWidget* TcpPage(const TOutputPageForm& form, const TOutputRow& output) {
    TMainWidgets& ui = form.ui;
    return NetworkOutputPage(form, output, QStringLiteral("Invia ad un server TCP"), ui.ckSendTcp, ui.edTcpIp,
                             ui.spTcpPort);
}

QWidget* UdpPage(const TOutputPageForm& form, const TOutputRow& output) {
    TMainWidgets& ui = form.ui;
    return NetworkOutputPage(form, output, QStringLiteral("Invia ad un server UDP"), ui.ckSendUdp, ui.edUdpIp,
                             ui.spUdpPort);
}

QWidget* HttpPage(const TOutputPageForm& form, const TOutputRow& output) {
    TMainWidgets& ui = form.ui;
    QWidget* http = nullptr;
    QVBoxLayout* v = EditorFirstPage(form, output.kind, QStringLiteral("Dati da inviare"), http);
    ui.ckHttpServer = Bound(new QCheckBox(QStringLiteral("Attiva Server HTTP")), output.enabled);
    // Unlike TCP and UDP, this port box starts at 80, the port the hint beside it shows.
    ui.spHttpPort = Bound(NumberBox(0, 65534, 80), output.port);
    ui.lbHttpHint = new QLabel(QStringLiteral("http://<ip>:80/getcard"));
    // Selectable so the address in the hint can be copied.
    ui.lbHttpHint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui.ckHttpAllInterfaces = Bound(new QCheckBox(QStringLiteral("Accetta connessioni da altri computer della rete")),
                                   &TTSCfg::httpallinterfaces);
    ui.ckHttpAllInterfaces->setToolTip(
        QStringLiteral("Senza questa opzione il server risponde solo ai programmi di questo computer"));
    ui.edHttpOrigins = Bound(new QLineEdit, &TTSCfg::httporigins);
    ui.edHttpOrigins->setPlaceholderText(QStringLiteral("http://127.0.0.1:8080 https://gestionale.example"));
    auto* options = new QWidget;
    auto* ov = new QVBoxLayout(options);
    // No margins, so the options line up with the rest of the page inside the button bar.
    ov->setContentsMargins(0, 0, 0, 0);
    ov->addWidget(Row({ui.ckHttpServer, new QLabel(QStringLiteral("Porta")), ui.spHttpPort, ui.lbHttpHint}));
    ov->addWidget(ui.ckHttpAllInterfaces);
    ov->addWidget(new QLabel(QStringLiteral("Pagine web autorizzate (origini, separate da spazi; vuoto = tutte)")));
    ov->addWidget(ui.edHttpOrigins);
    v->addWidget(form.ButtonBar(output.editorPage, options));
    return http;
}

// In the order of kOutputTable.
constexpr std::array<TOutputPage, kOutputCount> kOutputPages{{
    {.kind = TOutputKind::Keyboard,
     .place = TPagePlace::MainTab,
     .title = "Emulazione tastiera",
     .build = KeyboardPage},
    {.kind = TOutputKind::Tcp, .place = TPagePlace::AdvancedTab, .title = "TCP Client", .build = TcpPage},
    {.kind = TOutputKind::Http, .place = TPagePlace::AdvancedTab, .title = "HTTP Server", .build = HttpPage},
    {.kind = TOutputKind::File, .place = TPagePlace::MainTab, .title = "File di testo", .build = FilePage},
    {.kind = TOutputKind::Udp, .place = TPagePlace::AdvancedTab, .title = "UDP Client", .build = UdpPage},
}};

// Runs at compile time: a row added to kOutputTable without a page here, or pages in another
// order, fails the static_assert below, since kind is compared position by position.
constexpr bool SameOutputsAsTheTable() {
    for (size_t i = 0; i < kOutputCount; ++i)
        if (kOutputPages[i].kind != kOutputTable[i].kind)
            return false;
    return true;
}
static_assert(SameOutputsAsTheTable(), "kOutputPages lists the outputs of kOutputTable, in its order");

} // namespace

// Hands out the one constant table; callers place the pages by its place field and keep its order.
const std::array<TOutputPage, kOutputCount>& OutputPages() {
    return kOutputPages;
}

} // namespace varlisk
