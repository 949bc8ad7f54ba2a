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

} // namespace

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
    if (!c.keyboard)
        return;
    // The window may come in front while the text is being typed.
    c.keyboard->SetStopCondition(ownWindowInFront);
    struct ClearStop {
        IKeyboardSender& keyboard;
        ~ClearStop() { keyboard.SetStopCondition(nullptr); }
    } clearStop{*c.keyboard};
    for (const auto& step : SendToKeyb(c.cfg, c.templateText, record, c.keyboard->IsCapsLockOn())) {
        if (ownWindowInFront()) {
            refuse();
            return;
        }
        if (step.kind == TKeyboardStep::Kind::Pause) {
            if (c.wait)
                c.wait(step.pauseMs);
        } else if (!c.keyboard->SendKeyString(step.text, true, c.cfg.pausechar) && ownWindowInFront()) {
            refuse();
            return;
        }
    }
}

void DeliverToTcp(const TDeliveryContext& c, const TCardValues& record) {
    const auto d = NetworkText(c, record);
    if (d.send && c.workers)
        c.workers->StartTcpWorker(d.address, d.port, d.text);
}

void DeliverToUdp(const TDeliveryContext& c, const TCardValues& record) {
    const auto d = NetworkText(c, record);
    if (d.send && c.workers)
        c.workers->StartUdpWorker(d.address, d.port, d.text);
}

void DeliverToHttp(const TDeliveryContext& c, const TCardValues& record) {
    if (c.http)
        SetHttpCard(*c.http, c.cfg, &record, true);
}

void SetHttpCard(IHttpServer& http, const TTSCfg& cfg, const TCardValues* record, bool notice) {
    const TLines lines = SplitLines(cfg.memotohttp);
    std::string text;
    try {
        text = MakeHttpData(cfg, TTemplates::JoinTemplateLines(lines), record);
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

std::string TcpSentText(const TTSCfg& cfg, const std::string& tmpl, const TCardValues& record) {
    return SendToTcp(cfg, tmpl, record).text;
}

std::string UdpSentText(const TTSCfg& cfg, const std::string& tmpl, const TCardValues& record) {
    return SendToUDP(cfg, tmpl, record).text;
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
    if (d.write && c.workers)
        c.workers->StartFileWorker(d.path, d.text, d.append);
}

} // namespace varlisk
