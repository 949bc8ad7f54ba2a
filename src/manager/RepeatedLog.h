#pragma once

// Keeps an error that comes back on every poll (no pcscd, no reader) from
// filling the log: a line is written when the error first appears and when
// it changes; while it stays the same, at most one reminder a minute says how
// many times it came back meanwhile.

#include <cstdint>
#include <optional>
#include <string>

namespace varlisk {

class TRepeatedLog {
public:
    static constexpr uint64_t kReminderMs = 60000;

    // The line to log now for this occurrence of text, if any.
    std::optional<std::string> Note(const std::string& text, uint64_t nowMs);
    // The condition is over: its next occurrence is logged at once.
    void Clear();

private:
    std::string fLast;
    uint64_t fShownAt = 0;
    uint64_t fRepeats = 0;
};

} // namespace varlisk
