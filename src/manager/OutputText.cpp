/*
 * Works out the text each output sends for one read. Every template is trimmed and expanded over
 * the record; the TCP, UDP, file and HTTP texts also go through ConvertCodes, which can report the
 * rest of a template after a "{" left open. The keyboard text skips that conversion and is instead
 * cut into typing and pause steps. The network and file builders also decide whether there is a
 * usable target, but they expand the template either way.
 */
#include "manager/OutputText.h"

#include "manager/Template.h"
#include "system/Clock.h"
#include "system/Text.h"

#include <algorithm>

namespace varlisk {

namespace {

std::string NonKeyboardText(const TTSCfg& cfg, const std::string& tmpl, const TCardValues& record,
                            std::optional<std::string>* unclosed = nullptr) {
    // unclosed is filled only when a caller passes somewhere to put it; the HTTP path passes none.
    return ConvertCodes(ExpandTemplate(record, Trim(tmpl), cfg.klowercase), unclosed);
}

} // namespace

TNetworkDelivery SendToNetwork(const TTSCfg& cfg, const std::string& address, uint16_t port, const std::string& tmpl,
                               const TCardValues& record) {
    TNetworkDelivery d;
    d.text = NonKeyboardText(cfg, tmpl, record, &d.unclosed);
    d.address = Trim(address);
    d.port = port;
    d.send = port != 0 && !d.address.empty() && d.address != "0.0.0.0";
    return d;
}

TFileDelivery SendToFile(const TTSCfg& cfg, const std::string& stringtofile, const TCardValues& record) {
    TFileDelivery d;
    d.text = NonKeyboardText(cfg, stringtofile, record, &d.unclosed);
    d.append = cfg.appendtofile;
    std::string folder = Trim(cfg.filefolder);
    const std::string nameTemplate = Trim(cfg.filename);
    // Without a folder or a name, write stays false and path stays empty, but text is already
    // built.
    if (folder.empty() || nameTemplate.empty())
        return d;
    std::string name = ConvertCodes(ExpandTemplate(record, nameTemplate, cfg.klowercase));
    // The name comes partly from the card, so it must stay one file inside
    // the chosen folder: no drive, no folder separator of either kind.
    for (char& c : name)
        if (c == ':' || c == '\\' || c == '/')
            c = '_';
    // folder cannot be empty here, so back() is valid.
    if (folder.back() != '/')
        folder += '/';
    d.path = folder + name;
    d.write = true;
    return d;
}

std::string KeyboardText(const TTSCfg& cfg, const std::string& stringtokeyb, const TCardValues& record) {
    std::string t = ExpandTemplate(record, Trim(stringtokeyb), cfg.klowercase);
    for (char& c : t)
        if (c == '`')
            c = '\'';
    return t;
}

std::vector<TKeyboardStep> SendToKeyb(const TTSCfg& cfg, const std::string& stringtokeyb, const TCardValues& record,
                                      bool capsLockOn) {
    std::string t = KeyboardText(cfg, stringtokeyb, record);
    if (capsLockOn)
        t = "{CAPSLOCK}" + t + "{CAPSLOCK}";

    std::vector<TKeyboardStep> steps;
    static constexpr std::string_view kWait = "{WAIT";
    // Searches from the start each time because the consumed prefix is erased. Example:
    // "A{WAIT2}B" gives Typing "A", Pause 2000, then Typing "B". A non-digit after "{WAIT" gives a
    // pause of 0 ms.
    for (size_t p = t.find(kWait); p != std::string::npos; p = t.find(kWait)) {
        const char digit = p + 5 < t.size() ? t[p + 5] : '\0';
        const int seconds = digit >= '0' && digit <= '9' ? digit - '0' : 0;
        if (p > 0)
            steps.push_back(TKeyboardStep::Typing(t.substr(0, p)));
        // Always the seven characters of "{WAITn}", whatever stands where the
        // digit and the brace should be.
        t.erase(0, std::min(t.size(), p + 7));
        steps.push_back(TKeyboardStep::Waiting(seconds * 1000));
    }
    if (!t.empty())
        steps.push_back(TKeyboardStep::Typing(std::move(t)));
    return steps;
}

std::string MakeHttpData(const TTSCfg& cfg, const std::string& stringtohttp, const TCardValues* record) {
    const TCardValues none;
    // With no read, the empty record makes every value expand empty.
    return NonKeyboardText(cfg, stringtohttp, record ? *record : none);
}

void StampReadTime(TCardValues& record) {
    record.SetValue("DATAORALETTURA", FormatDateTime(LocalNow()));
}

} // namespace varlisk
