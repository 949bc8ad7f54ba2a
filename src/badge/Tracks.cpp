#include "badge/Tracks.h"

#include "badge/BruFramer.h"

namespace varlisk {

using namespace bru;

std::optional<std::string> DecodeTracks(std::string_view frame, int track) {
    std::string t[3];
    int current = -1;
    int lastStarted = -1;
    // Where the current section began, to take it back when it turns out
    // to be the remains of an aborted swipe.
    int startedBefore = -1;
    size_t keptBefore = 0;
    bool afterEnd = false;
    auto start = [&](char b) {
        const int c = b == '%' ? 0 : b == '+' ? 2 : lastStarted == 1 ? 2 : 1; // a second ";" section is track 3
        startedBefore = lastStarted;
        keptBefore = t[c].size();
        current = lastStarted = c;
    };
    for (size_t i = 0; i < frame.size(); ++i) {
        const char b = frame[i];
        if (current < 0) {
            const bool sentinel = IsStartSentinel(static_cast<uint8_t>(b));
            if (afterEnd) {
                afterEnd = false;
                // Readers may follow each end sentinel with a check character
                // of the track's own set, which holds the start sentinels too.
                // It is one when what follows cannot be track data.
                if (sentinel) {
                    const bool last = i + 1 == frame.size();
                    const uint8_t next = last ? 0 : static_cast<uint8_t>(frame[i + 1]);
                    if (last || IsStartSentinel(next) || next == CR || next == LF)
                        continue;
                }
            }
            if (sentinel)
                start(b);
        } else if (b == '?') {
            current = -1;
            afterEnd = true;
        } else if ((current == 0 && b == '%') || (current > 0 && IsStartSentinel(static_cast<uint8_t>(b)))) {
            // A start sentinel cannot be data of this track (the numeric
            // tracks have no such characters at all): what came before was
            // line noise or a swipe broken off, and a new track begins here.
            t[current].resize(keptBefore);
            lastStarted = startedBefore;
            start(b);
        } else {
            t[current] += b;
        }
    }
    const std::string cr(1, static_cast<char>(CR));
    switch (track) {
    case 1:
        return t[0];
    case 2:
        return t[1];
    case 3:
        return t[2];
    case 4:
        return t[0] + cr + t[1];
    case 5:
        return t[1] + cr + t[2];
    case 6:
        return t[0] + cr + t[2];
    case 7:
        return t[0] + cr + t[1] + cr + t[2];
    default:
        return std::nullopt;
    }
}

} // namespace varlisk
