#include "outputs/RefusedHostLog.h"

#include "system/Text.h"

namespace varlisk {

namespace {

// A host name from a request, fit for one log line.
std::string Printable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size() && text[i] && out.size() < 100; ++i)
        out += (text[i] >= 0x20 && text[i] < 0x7F) ? text[i] : '?';
    return out;
}

} // namespace

std::vector<std::string> TRefusedHostLog::Note(const std::string& host, uint64_t nowMs) {
    const std::string shown = Printable(host);
    const std::string key = LowerAscii(shown);
    std::vector<std::string> lines;
    // Unsigned differences: a clock that went backwards counts as time gone by.
    if (!fStarted || nowMs - fIntervalStart >= kIntervalMs) {
        if (fUntold > 0)
            lines.push_back("HTTP: altre " + std::to_string(fUntold) +
                            " richieste rifiutate per host non consentiti nell'ultimo minuto");
        fStarted = true;
        fUntold = 0;
        fLines = 0;
        fIntervalStart = nowMs;
    }
    const auto it = fLogged.find(key);
    if (it != fLogged.end() && nowMs - it->second < kIntervalMs)
        return lines;
    if (fLines >= kLinesPerInterval) {
        ++fUntold;
        return lines;
    }
    ++fLines;
    lines.push_back("HTTP: richiesta rifiutata per l'host " + shown);
    if (it != fLogged.end()) {
        it->second = nowMs;
        return lines;
    }
    if (fLogged.size() >= kHostsKept)
        std::erase_if(fLogged, [&](const auto& e) { return nowMs - e.second >= kIntervalMs; });
    // A name that finds no room is not remembered: the cap on lines still
    // bounds what it costs.
    if (fLogged.size() < kHostsKept)
        fLogged.emplace(key, nowMs);
    return lines;
}

} // namespace varlisk
