#include "manager/RepeatedLog.h"

namespace varlisk {

std::optional<std::string> TRepeatedLog::Note(const std::string& text, uint64_t nowMs) {
    if (text != fLast) {
        fLast = text;
        fShownAt = nowMs;
        fRepeats = 0;
        return text;
    }
    ++fRepeats;
    // Unsigned difference: a clock that went backwards counts as time gone by.
    if (nowMs - fShownAt < kReminderMs)
        return std::nullopt;
    const std::string line = text + " (ripetuto " + std::to_string(fRepeats) + " volte nell'ultimo minuto)";
    fShownAt = nowMs;
    fRepeats = 0;
    return line;
}

void TRepeatedLog::Clear() {
    fLast.clear();
    fRepeats = 0;
}

} // namespace varlisk
