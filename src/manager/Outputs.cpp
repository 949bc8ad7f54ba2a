#include "manager/Outputs.h"

#include "manager/OutputText.h"
#include "manager/Template.h"
#include "manager/TemplateErrorPlace.h"
#include "manager/TextLines.h"
#include "system/Log.h"
#include "system/OSInterface.h"

#include <optional>
#include <string>

namespace varlisk {

namespace {

const char* const kFocusRefused =
    "L'invio in emulazione tastiera non viene eseguito se \xE8 in primo piano il programma Varlisk3";

// What a "{" left open cuts off is missing from the text sent, as it is on
// the keyboard; said the same way, naming the output.
void ReportUnclosedBrace(const TOutputRow& output, const std::optional<std::string>& rest) {
    if (!rest)
        return;
    const std::string line = std::string(output.name) + ": graffa non chiusa nel modello: {" + *rest +
                             ". Il testo inviato finisce prima di essa; aggiungere la } che manca nel modello";
    TSLog(line);
    if (auto* os = OSInterface())
        os->ShowNotice(line);
}

TNetworkDelivery NetworkText(const TDeliveryContext& c, const TCardValues& record) {
    auto d = SendToNetwork(c.cfg, c.cfg.*c.output.address, c.cfg.*c.output.port, c.templateText, record);
    ReportUnclosedBrace(c.output, d.unclosed);
    return d;
}

// No usable target: empty, "0.0.0.0", or a numeric address missing octets.
// Host names are fine: the TCP and UDP outputs resolve them. The page has
// trimmed the address already.
bool IsEmptyAddress(const std::string& address) {
    if (address.empty() || address == "0.0.0.0")
        return true;
    if (address.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    int dots = 0;
    for (char ch : address)
        dots += ch == '.';
    return dots != 3 || address.front() == '.' || address.back() == '.' || address.find("..") != std::string::npos;
}

const char* CheckNetwork(const TTSCfg& cfg, TOutputKind kind, const char* badAddress, const char* badPort) {
    const TOutputRow& output = OutputRow(kind);
    if (!(cfg.*output.enabled))
        return nullptr;
    if (IsEmptyAddress(cfg.*output.address))
        return badAddress;
    if (cfg.*output.port == 0)
        return badPort;
    return nullptr;
}

} // namespace

const char* CheckTcp(const TTSCfg& cfg) {
    return CheckNetwork(cfg, TOutputKind::Tcp, "Indirizzo IP del Server TCP non valido",
                        "Porta del Server TCP non valida");
}

const char* CheckUdp(const TTSCfg& cfg) {
    return CheckNetwork(cfg, TOutputKind::Udp, "Indirizzo IP del Server UDP non valido",
                        "Porta del Server UDP non valida");
}

const char* CheckHttp(const TTSCfg& cfg) {
    return cfg.httpServer && cfg.httpport == 0 ? "Porta HTTP non valida" : nullptr;
}

const char* CheckFile(const TTSCfg& cfg) {
    if (!cfg.savefile)
        return nullptr;
    if (cfg.filefolder.empty())
        return "Cartella per salvataggio su file non valida";
    if (cfg.filename.empty())
        return "Nome file per salvataggio su file non valido";
    return nullptr;
}

void DeliverToKeyboard(const TDeliveryContext& c, const TCardValues& record) {
    // Typed into this program's own window the text would land in its
    // editors and lists and change them. Such a read is not typed at all,
    // not even later (once the window is gone the focus is wherever the
    // clerk went), and the clerk is told without a message box: one waiting
    // for its OK would hold up every read behind it.
    auto* os = OSInterface();
    const auto ownWindowInFront = [os] { return os && os->AmIFocused(); };
    const auto refuse = [os] {
        TSLog(kFocusRefused);
        if (os)
            os->ShowNotice(kFocusRefused);
    };
    if (ownWindowInFront()) {
        refuse();
        return;
    }
    IKeyboardSender* keyboard = c.devices.keyboard;
    if (!keyboard)
        return;
    // The window may come in front while the text is being typed.
    keyboard->SetStopCondition(ownWindowInFront);
    struct ClearStop {
        IKeyboardSender& keyboard;
        ~ClearStop() { keyboard.SetStopCondition(nullptr); }
    } clearStop{*keyboard};
    for (const auto& step : SendToKeyb(c.cfg, c.templateText, record, keyboard->IsCapsLockOn())) {
        if (ownWindowInFront()) {
            refuse();
            return;
        }
        if (step.kind == TKeyboardStep::Kind::Pause) {
            if (c.devices.wait)
                c.devices.wait(step.pauseMs);
        } else if (!keyboard->SendKeyString(step.text, true, c.cfg.pausechar) && ownWindowInFront()) {
            refuse();
            return;
        }
    }
}

void DeliverToNetwork(const TDeliveryContext& c, const TCardValues& record) {
    const auto d = NetworkText(c, record);
    if (d.send && c.devices.workers)
        c.devices.workers->Start(c.output.kind, {.target = d.address, .port = d.port, .text = d.text});
}

void DeliverToHttp(const TDeliveryContext& c, const TCardValues& record) {
    if (c.devices.http)
        SetHttpCard(*c.devices.http, c.cfg, &record, true);
}

void StartHttp(const TLifeContext& c) {
    IHttpServer* http = c.devices.http;
    if (!http)
        return;
    if (!(c.cfg.*c.output.enabled)) {
        http->Stop();
        return;
    }
    const uint16_t port = c.cfg.*c.output.port;
    if (http->Running() && http->Port() != port)
        http->Stop();
    http->SetPort(port);
    http->SetListenAll(c.cfg.httpallinterfaces);
    http->SetAllowedOrigins(c.cfg.httporigins);
    if (http->DataCard().empty())
        SetHttpCard(*http, c.cfg, nullptr, true);
    http->SetStatusReaders(c.statusText);
    if (!http->Running())
        http->Start(); // a port that cannot be opened reaches the caller with its message
}

void StopHttp(const TLifeContext& c) {
    if (c.devices.http)
        c.devices.http->Stop();
}

void SetHttpCard(IHttpServer& http, const TTSCfg& cfg, const TCardValues* record, bool notice) {
    const TLines lines = SplitLines(cfg.memotohttp);
    std::string text;
    try {
        text = MakeHttpData(cfg, JoinTemplateLines(lines), record);
    } catch (const std::exception& e) {
        // The previous read's card must not pass for this one: a page would
        // file this patient's visit under the one before.
        http.ClearDataCard("");
        constexpr std::string_view kErrorWord = "Errore: ";
        std::string cause = e.what();
        if (cause.rfind(kErrorWord, 0) == 0)
            cause.erase(0, kErrorWord.size());
        const std::string line =
            "Modello HTTP: " + cause +
            TemplateErrorWhere(lines, record ? *record : TCardValues{}, cfg.klowercase, e.what()) +
            ". Il server HTTP risponde con una scheda vuota finch\xE9 il modello non viene corretto";
        TSLog("ERROR: " + line);
        if (auto* os = OSInterface(); os && notice)
            os->ShowNotice(line);
        return;
    }
    if (record)
        http.SetDataCard(text);
    else
        http.ClearDataCard(text);
}

std::string NetworkSentText(const TTSCfg& cfg, const std::string& tmpl, const TCardValues& record) {
    return SendToNetwork(cfg, {}, 0, tmpl, record).text;
}

std::string HttpSentText(const TTSCfg& cfg, const std::string& tmpl, const TCardValues& record) {
    return MakeHttpData(cfg, tmpl, &record);
}

std::string FileSentText(const TTSCfg& cfg, const std::string& tmpl, const TCardValues& record) {
    return SendToFile(cfg, tmpl, record).text;
}

void DeliverToFile(const TDeliveryContext& c, const TCardValues& record) {
    const auto d = SendToFile(c.cfg, c.templateText, record);
    ReportUnclosedBrace(c.output, d.unclosed);
    if (d.write && c.devices.workers)
        c.devices.workers->Start(c.output.kind, {.target = d.path, .text = d.text, .append = d.append});
}

} // namespace varlisk
