#pragma once

// The five outputs as rows: where each one's template is kept, which
// settings field holds it, which editor of the settings page shows it, the
// text a first run starts with, whether a backup holds its file, the
// settings that switch it on and name its target, and how a read reaches
// it. Loading and saving the settings, the backup, "varlisk3-cli serve",
// the manager's delivery and the settings page walk these rows, so a new
// output is its folder under src/outputs plus one row here (and its
// settings fields in Config.h and SettingsTable.cpp, which fix the file format).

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

// What one delivery reaches besides the record: its row, the settings, its
// template as it expands, and the manager's collaborators (null when absent).
struct TDeliveryContext {
    const TOutputRow& output;
    const TTSCfg& cfg;
    const std::string& templateText;
    IOutputWorkers* workers = nullptr;
    IHttpServer* http = nullptr;
    IKeyboardSender* keyboard = nullptr;
    // Waits the given milliseconds while the program's events go on (the
    // keyboard's {WAITn} pauses).
    void (*wait)(int ms) = nullptr;
};

// Hands one read to one output. Throws on a broken template; the manager
// reports it and goes on with the next output.
using TDeliverFunction = void (*)(const TDeliveryContext& context, const TCardValues& record);

// A read reaches the outputs that only hand their text on (to a worker, to
// the HTTP server) before the card-read event tells the window; typing into
// the focused window comes after it, because it takes its time and runs the
// event loop.
enum class TDeliveryStage { BeforeCardEvent, AfterCardEvent };

void DeliverToKeyboard(const TDeliveryContext& context, const TCardValues& record);
void DeliverToTcp(const TDeliveryContext& context, const TCardValues& record);
void DeliverToHttp(const TDeliveryContext& context, const TCardValues& record);
void DeliverToFile(const TDeliveryContext& context, const TCardValues& record);
void DeliverToUdp(const TDeliveryContext& context, const TCardValues& record);

// The bytes an output sends for a record, as the template editors' preview
// shows them. Throws on a broken template, as delivery does.
using TSentTextFunction = std::string (*)(const TTSCfg& cfg, const std::string& tmpl, const TCardValues& record);

// Hands the HTTP server the card of a read (record) or of none (nullptr).
// A template that fails empties the card instead and logs it naming the
// output and the place in the template as the preview shows it; the server
// goes on answering. notice: also tell the clerk (the main thread only).
void SetHttpCard(IHttpServer& http, const TTSCfg& cfg, const TCardValues* record, bool notice);

std::string TcpSentText(const TTSCfg& cfg, const std::string& tmpl, const TCardValues& record);
std::string HttpSentText(const TTSCfg& cfg, const std::string& tmpl, const TCardValues& record);
std::string FileSentText(const TTSCfg& cfg, const std::string& tmpl, const TCardValues& record);
std::string UdpSentText(const TTSCfg& cfg, const std::string& tmpl, const TCardValues& record);

struct TOutputRow {
    TOutputKind kind;
    // The template editor of the settings page (its page index).
    int editorPage;
    // The template's file in the data folder and its text in the settings
    // (lines ended by CR LF); nullptr for the keyboard, whose template is
    // the selected profile's.
    const char* templateFile;
    std::string TTSCfg::*templateText;
    const std::vector<std::string>& (*defaultLines)();
    // Backups have always held the TCP, HTTP and file templates, not the UDP one.
    bool inBackup;
    // The setting that switches the output on.
    bool TTSCfg::*enabled;
    // The target's address and port (the HTTP server's own port); nullptr
    // where the output has none.
    std::string TTSCfg::*address;
    uint16_t TTSCfg::*port;
    // Where in a read's delivery the output comes: its stage, then its rank
    // within the stage (lower first).
    TDeliveryStage stage;
    int deliveryRank;
    TDeliverFunction deliver;
    // What the preview shows; nullptr for the keyboard, which sends key
    // strokes the preview draws with the key interpreter.
    TSentTextFunction sentText;
    // The balloon of a failed delivery (%1 = the cause); nullptr where no
    // worker reports one.
    const char* failureNotice;
    // Why the output stays off without a desktop ("varlisk3-cli serve");
    // nullptr where it works without one.
    const char* withoutDesktop;
    // How log lines and notices name the output.
    const char* name;
};

// In the order a backup stores the template files. A read is delivered to
// UDP, TCP, HTTP and the file, then the card-read event, then the keyboard.
inline constexpr std::array<TOutputRow, kOutputKindCount> kOutputTable{{
    {TOutputKind::Keyboard, 0, nullptr, nullptr, DefaultKeyboardTemplateLines, false, &TTSCfg::sendemutas, nullptr,
     nullptr, TDeliveryStage::AfterCardEvent, 1, DeliverToKeyboard, nullptr, nullptr,
     "Emulazione tastiera non disponibile in questa modalit\xE0: il testo non viene digitato", "Emulazione tastiera"},
    {TOutputKind::Tcp, 2, "tcp.dfx", &TTSCfg::memototcp, DefaultRecordTemplateLines, true, &TTSCfg::sendtcp,
     &TTSCfg::tcpip, &TTSCfg::tcpport, TDeliveryStage::BeforeCardEvent, 2, DeliverToTcp, TcpSentText,
     "Invio TCP non riuscito (%1). Controllare che il programma che riceve i dati sia avviato e l'indirizzo nella "
     "pagina TCP",
     nullptr, "Invio TCP"},
    {TOutputKind::Http, 3, "http.dfx", &TTSCfg::memotohttp, DefaultRecordTemplateLines, true, &TTSCfg::httpServer,
     nullptr, &TTSCfg::httpport, TDeliveryStage::BeforeCardEvent, 3, DeliverToHttp, HttpSentText, nullptr, nullptr,
     "Server HTTP"},
    {TOutputKind::File, 1, "file.dfx", &TTSCfg::memotofile, DefaultRecordTemplateLines, true, &TTSCfg::savefile,
     nullptr, nullptr, TDeliveryStage::BeforeCardEvent, 4, DeliverToFile, FileSentText,
     "Salvataggio su file non riuscito (%1). Controllare la cartella nella pagina File", nullptr,
     "Salvataggio su file"},
    {TOutputKind::Udp, 4, "udp.dfx", &TTSCfg::memotoudp, DefaultUdpTemplateLines, false, &TTSCfg::sendudp,
     &TTSCfg::udpip, &TTSCfg::udpport, TDeliveryStage::BeforeCardEvent, 1, DeliverToUdp, UdpSentText,
     "Invio UDP non riuscito (%1). Controllare la rete e l'indirizzo nella pagina UDP", nullptr, "Invio UDP"},
}};

constexpr const TOutputRow& OutputRow(TOutputKind kind) {
    for (const auto& row : kOutputTable)
        if (row.kind == kind)
            return row;
    return kOutputTable.front();
}

// The rows in the order a read reaches them: by stage, then by rank.
constexpr std::array<const TOutputRow*, kOutputTable.size()> OutputsInDeliveryOrder() {
    std::array<const TOutputRow*, kOutputTable.size()> order{};
    for (size_t i = 0; i < kOutputTable.size(); ++i)
        order[i] = &kOutputTable[i];
    auto before = [](const TOutputRow* a, const TOutputRow* b) {
        return a->stage != b->stage ? a->stage < b->stage : a->deliveryRank < b->deliveryRank;
    };
    for (size_t i = 1; i < order.size(); ++i)
        for (size_t j = i; j > 0 && before(order[j], order[j - 1]); --j)
            std::swap(order[j], order[j - 1]);
    return order;
}

inline constexpr auto kDeliveryOrder = OutputsInDeliveryOrder();

} // namespace varlisk
