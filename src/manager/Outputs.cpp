#include "manager/Outputs.h"

#include "manager/OutputText.h"
#include "system/OSInterface.h"

namespace varlisk {

namespace {

const char* const kFocusRefused =
    "L'invio in emulazione tastiera non viene eseguito se \xE8 in primo piano il programma Varlisk3";

TNetworkDelivery NetworkText(const TDeliveryContext& c, const TCardValues& record) {
    return SendToNetwork(c.cfg, c.cfg.*c.output.address, c.cfg.*c.output.port, c.templateText, record);
}

} // namespace

void DeliverToKeyboard(const TDeliveryContext& c, const TCardValues& record) {
    // Typed into this program's own window the text would land in its
    // editors, so it is refused while one of them has the focus.
    auto* os = OSInterface();
    if (os && os->AmIFocused()) {
        os->MyShowMessage(kFocusRefused);
        return;
    }
    if (!c.keyboard)
        return;
    for (const auto& step : SendToKeyb(c.cfg, c.templateText, record, c.keyboard->IsCapsLockOn())) {
        if (step.kind == TKeyboardStep::Kind::Pause) {
            if (c.wait)
                c.wait(step.pauseMs);
        } else {
            c.keyboard->SendKeyString(step.text, true, c.cfg.pausechar);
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
        c.http->SetDataCard(MakeHttpData(c.cfg, c.templateText, &record));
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
    if (d.write && c.workers)
        c.workers->StartFileWorker(d.path, d.text, d.append);
}

} // namespace varlisk
