#pragma once

// The outputs as rows: where each one's template is kept, which settings
// field holds it, which editor of the settings page shows it, the text a
// first run starts with, whether a backup holds its file, the settings that
// switch it on and name its target, how a read reaches it, how it starts and
// stops with the reading, and how its settings are checked before saving.
// Loading and saving the settings, the backup, "varlisk3-cli serve", the
// manager and the settings page walk these rows (README: "Outputs" tells
// what a new output touches).

#include "card/CardValues.h"
#include "manager/Config.h"
#include "manager/Contracts.h"
#include "manager/DefaultTemplates.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varlisk {

struct TOutputRow;

// The collaborators the outputs reach, built once by the manager (null when
// absent).
struct TOutputDevices {
    IOutputWorkers* workers = nullptr;
    IHttpServer* http = nullptr;
    IKeyboardSender* keyboard = nullptr;
    // Waits the given milliseconds while the program's events go on (the
    // keyboard's {WAITn} pauses).
    void (*wait)(int ms) = nullptr;
};

// What one delivery reaches besides the record: its row, the settings, its
// template as it expands, and the manager's collaborators.
struct TDeliveryContext {
    const TOutputRow& output;
    const TTSCfg& cfg;
    const std::string& templateText;
    const TOutputDevices& devices;
};

// Hands one read to one output. Throws on a broken template; the manager
// reports it and goes on with the next output.
using TDeliverFunction = void (*)(const TDeliveryContext& context, const TCardValues& record);

// What an output with a life of its own sees when reading starts with new
// settings or when the manager ends: its row, the settings, the
// collaborators, and the /STATUS text as it stands.
struct TLifeContext {
    const TOutputRow& output;
    const TTSCfg& cfg;
    const TOutputDevices& devices;
    const std::string& statusText;
};

// A step of such an output's life: at every start of the reading, with the
// settings (start, restart or stop as they say; throws with the message for
// the clerk when it cannot start), or when the manager ends.
using TLifeFunction = void (*)(const TLifeContext& context);

// Why the settings the page would save cannot work for this output (the
// message box's text), or nullptr when they can.
using TCheckFunction = const char* (*)(const TTSCfg& cfg);

// A read reaches the outputs that only hand their text on (to a worker, to
// the HTTP server) before the card-read event tells the window; typing into
// the focused window comes after it, because it takes its time and runs the
// event loop.
enum class TDeliveryStage { BeforeCardEvent, AfterCardEvent };

void DeliverToKeyboard(const TDeliveryContext& context, const TCardValues& record);
// TCP and UDP: the row's address and port settings name the target.
void DeliverToNetwork(const TDeliveryContext& context, const TCardValues& record);
void DeliverToHttp(const TDeliveryContext& context, const TCardValues& record);
void DeliverToFile(const TDeliveryContext& context, const TCardValues& record);
void StartHttp(const TLifeContext& context);
void StopHttp(const TLifeContext& context);
const char* CheckTcp(const TTSCfg& cfg);
const char* CheckUdp(const TTSCfg& cfg);
const char* CheckHttp(const TTSCfg& cfg);
const char* CheckFile(const TTSCfg& cfg);

// The bytes an output sends for a record, as the template editors' preview
// shows them. Throws on a broken template, as delivery does.
using TSentTextFunction = std::string (*)(const TTSCfg& cfg, const std::string& tmpl, const TCardValues& record);

// Hands the HTTP server the card of a read (record) or of none (nullptr).
// A template that fails empties the card instead and logs it naming the
// output and the place in the template as the preview shows it; the server
// goes on answering. notice: also tell the clerk (the main thread only).
void SetHttpCard(IHttpServer& http, const TTSCfg& cfg, const TCardValues* record, bool notice);

std::string NetworkSentText(const TTSCfg& cfg, const std::string& tmpl, const TCardValues& record);
std::string HttpSentText(const TTSCfg& cfg, const std::string& tmpl, const TCardValues& record);
std::string FileSentText(const TTSCfg& cfg, const std::string& tmpl, const TCardValues& record);

struct TOutputRow {
    TOutputKind kind;
    // How log lines and notices name the output.
    const char* name = nullptr;
    // The template editor of the settings page (its page index).
    int editorPage = 0;
    // The template's file in the data folder and its text in the settings
    // (lines ended by CR LF); nullptr for the keyboard, whose template is
    // the selected profile's.
    const char* templateFile = nullptr;
    std::string TTSCfg::*templateText = nullptr;
    const std::vector<std::string>& (*defaultLines)() = nullptr;
    // Backups have always held the TCP, HTTP and file templates, not the UDP one.
    bool inBackup = false;
    // The setting that switches the output on.
    bool TTSCfg::*enabled = nullptr;
    // The target's address and port (the HTTP server's own port); nullptr
    // where the output has none.
    std::string TTSCfg::*address = nullptr;
    uint16_t TTSCfg::*port = nullptr;
    // Where in a read's delivery the output comes: its stage, then its rank
    // within the stage (lower first).
    TDeliveryStage stage = TDeliveryStage::BeforeCardEvent;
    int deliveryRank = 0;
    TDeliverFunction deliver = nullptr;
    // Where the output's life follows the settings rather than the reads;
    // nullptr for the outputs that only act on a read.
    TLifeFunction start = nullptr;
    TLifeFunction stop = nullptr;
    // The check of the settings before they are saved, and its place among
    // the checks (lower first; the order the clerk has always met them in);
    // nullptr where every setting works.
    TCheckFunction check = nullptr;
    int checkRank = 0;
    // What the preview shows; nullptr for the keyboard, which sends key
    // strokes the preview draws with the key interpreter.
    TSentTextFunction sentText = nullptr;
    // The balloon of a failed delivery (%1 = the cause) and the output's
    // line on /STATUS while it fails ("TCP: ERROR"); nullptr where no worker
    // reports one.
    const char* failureNotice = nullptr;
    const char* statusName = nullptr;
    // Why the output stays off without a desktop ("varlisk3-cli serve");
    // nullptr where it works without one.
    const char* withoutDesktop = nullptr;
};

// In the order a backup stores the template files. A read is delivered to
// UDP, TCP, HTTP and the file, then the card-read event, then the keyboard.
inline constexpr std::array<TOutputRow, kOutputKindCount> kOutputTable{{
    {
        .kind = TOutputKind::Keyboard,
        .name = "Emulazione tastiera",
        .editorPage = 0,
        .defaultLines = DefaultKeyboardTemplateLines,
        .enabled = &TTSCfg::sendemutas,
        .stage = TDeliveryStage::AfterCardEvent,
        .deliveryRank = 1,
        .deliver = DeliverToKeyboard,
        .withoutDesktop = "Emulazione tastiera non disponibile in questa modalit\xE0: il testo non viene digitato",
    },
    {
        .kind = TOutputKind::Tcp,
        .name = "Invio TCP",
        .editorPage = 2,
        .templateFile = "tcp.dfx",
        .templateText = &TTSCfg::memototcp,
        .defaultLines = DefaultRecordTemplateLines,
        .inBackup = true,
        .enabled = &TTSCfg::sendtcp,
        .address = &TTSCfg::tcpip,
        .port = &TTSCfg::tcpport,
        .deliveryRank = 2,
        .deliver = DeliverToNetwork,
        .check = CheckTcp,
        .checkRank = 1,
        .sentText = NetworkSentText,
        .failureNotice = "Invio TCP non riuscito (%1). Controllare che il programma che riceve i dati sia avviato e "
                         "l'indirizzo nella pagina TCP",
        .statusName = "TCP",
    },
    {
        .kind = TOutputKind::Http,
        .name = "Server HTTP",
        .editorPage = 3,
        .templateFile = "http.dfx",
        .templateText = &TTSCfg::memotohttp,
        .defaultLines = DefaultRecordTemplateLines,
        .inBackup = true,
        .enabled = &TTSCfg::httpServer,
        .port = &TTSCfg::httpport,
        .deliveryRank = 3,
        .deliver = DeliverToHttp,
        .start = StartHttp,
        .stop = StopHttp,
        .check = CheckHttp,
        .checkRank = 3,
        .sentText = HttpSentText,
    },
    {
        .kind = TOutputKind::File,
        .name = "Salvataggio su file",
        .editorPage = 1,
        .templateFile = "file.dfx",
        .templateText = &TTSCfg::memotofile,
        .defaultLines = DefaultRecordTemplateLines,
        .inBackup = true,
        .enabled = &TTSCfg::savefile,
        .deliveryRank = 4,
        .deliver = DeliverToFile,
        .check = CheckFile,
        .checkRank = 4,
        .sentText = FileSentText,
        .failureNotice = "Salvataggio su file non riuscito (%1). Controllare la cartella nella pagina File",
        .statusName = "FILE",
    },
    {
        .kind = TOutputKind::Udp,
        .name = "Invio UDP",
        .editorPage = 4,
        .templateFile = "udp.dfx",
        .templateText = &TTSCfg::memotoudp,
        .defaultLines = DefaultUdpTemplateLines,
        .enabled = &TTSCfg::sendudp,
        .address = &TTSCfg::udpip,
        .port = &TTSCfg::udpport,
        .deliveryRank = 1,
        .deliver = DeliverToNetwork,
        .check = CheckUdp,
        .checkRank = 2,
        .sentText = NetworkSentText,
        .failureNotice = "Invio UDP non riuscito (%1). Controllare la rete e l'indirizzo nella pagina UDP",
        .statusName = "UDP",
    },
}};

// How many outputs there are: the size of every array kept per output
// (editors, pages, previews).
inline constexpr size_t kOutputCount = kOutputTable.size();

constexpr const TOutputRow& OutputRow(TOutputKind kind) {
    for (const auto& row : kOutputTable)
        if (row.kind == kind)
            return row;
    return kOutputTable.front();
}

// The rows ordered by before (a stable sort, as the table is small).
template <class TBefore> constexpr std::array<const TOutputRow*, kOutputCount> OutputsOrderedBy(TBefore before) {
    std::array<const TOutputRow*, kOutputCount> order{};
    for (size_t i = 0; i < kOutputCount; ++i)
        order[i] = &kOutputTable[i];
    for (size_t i = 1; i < order.size(); ++i)
        for (size_t j = i; j > 0 && before(order[j], order[j - 1]); --j)
            std::swap(order[j], order[j - 1]);
    return order;
}

// The rows in the order a read reaches them: by stage, then by rank.
inline constexpr auto kDeliveryOrder = OutputsOrderedBy([](const TOutputRow* a, const TOutputRow* b) {
    return a->stage != b->stage ? a->stage < b->stage : a->deliveryRank < b->deliveryRank;
});

// The rows in the order their settings are checked before saving.
inline constexpr auto kCheckOrder =
    OutputsOrderedBy([](const TOutputRow* a, const TOutputRow* b) { return a->checkRank < b->checkRank; });

} // namespace varlisk
