#include "badge/BruFramer.h"

namespace varlisk {

using namespace bru;

void TBruFramer::Reset() {
    fState = State::Idle;
    fBuffer.clear();
    fCrPending = false;
}

void TBruFramer::End(Frames& frames) {
    frames.push_back(std::move(fBuffer));
    Reset();
}

void TBruFramer::Feed(const uint8_t* data, size_t count, int64_t firstAt, int64_t lastAt, Frames& frames) {
    if (count == 0)
        return;
    // Between reads the line may have paused; inside one read it did not,
    // as far as anyone can tell.
    if (fCrPending && firstAt - fCrAt >= kQuietGapMs)
        End(frames);
    if (fState != State::Idle && firstAt - fLastAt >= kIdleDropMs)
        Reset();
    fLastAt = lastAt;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = data[i];
        if (fCrPending) {
            fCrPending = false;
            // A new frame right after the CR means the CR ended this one.
            if (b == LF || b == STX) {
                End(frames);
                if (b == LF)
                    continue;
            }
            // Otherwise more bytes came right after the CR: it separated two tracks.
        }
        if (b == STX) {
            Reset();
            fState = State::Stx;
            continue;
        }
        switch (fState) {
        case State::Idle:
            if (IsStartSentinel(b)) {
                fState = State::Sentinel;
                fBuffer.assign(1, static_cast<char>(b));
            }
            break;
        case State::Stx:
        case State::Sentinel:
            if (b == ETX) {
                End(frames);
            } else if (b == CR) {
                if (fState == State::Sentinel) {
                    fCrPending = true;
                    // The latest the CR can have arrived: silence is measured from there.
                    fCrAt = lastAt;
                }
            } else if (fBuffer.size() < kMaxFrame) {
                fBuffer += static_cast<char>(b);
            }
            break;
        }
    }
}

void TBruFramer::Tick(int64_t nowMs, Frames& frames) {
    if (fCrPending) {
        if (nowMs - fCrAt >= kQuietGapMs)
            End(frames);
    } else if (fState != State::Idle && nowMs - fLastAt >= kIdleDropMs) {
        Reset();
    }
}

} // namespace varlisk
