#pragma once

// Keeps requests with made-up Host names (free to send, one per request)
// from filling the log: a name is logged at most once a minute, and all of
// them together at most kLinesPerInterval times a minute; the refusals past
// that cap are counted in one line when the next minute begins. The time is
// given by the caller, so the rules are tested without waiting.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace varlisk {

class TRefusedHostLog {
public:
    static constexpr uint64_t kIntervalMs = 60000;
    static constexpr size_t kHostsKept = 256;
    static constexpr size_t kLinesPerInterval = 20;

    // The lines to log now for a request refused for this Host value (none,
    // one or two), at nowMs on a monotonic clock.
    std::vector<std::string> Note(const std::string& host, uint64_t nowMs);

private:
    std::map<std::string, uint64_t> fLogged; // host, time of its last line
    bool fStarted = false;
    uint64_t fIntervalStart = 0;
    size_t fLines = 0;  // lines logged since fIntervalStart
    size_t fUntold = 0; // refusals past the cap since then
};

} // namespace varlisk
