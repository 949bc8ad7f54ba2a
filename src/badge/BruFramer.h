#pragma once

// Cuts a BRU-5x reader's byte stream into frames. The same bytes arriving at
// the same times give the same frames however the line or the driver split
// them into reads: at 9600 baud a read returns one to three bytes, a USB
// adapter hands them over on its latency timer, a busy program reads many
// at once.
//
// - STX always starts a new frame (an unfinished one is dropped); inside a
//   frame started by STX only ETX ends it and a CR is dropped.
// - A frame started by a sentinel ("%", ";", "+") ends at ETX, at CR LF, or
//   at a CR after which the line stays quiet for kQuietGapMs; a CR followed
//   by more bytes sooner separates two tracks and is dropped.
// - A frame that receives nothing for kIdleDropMs is dropped, so a stray
//   sentinel or an aborted swipe never swallows the next one.

#include <cstdint>
#include <string>
#include <vector>

namespace varlisk {

// The reader's framing bytes, shared by the framer and the track decoder.
namespace bru {
inline constexpr uint8_t STX = 0x02;
inline constexpr uint8_t ETX = 0x03;
inline constexpr uint8_t LF = 0x0A;
inline constexpr uint8_t CR = 0x0D;

inline bool IsStartSentinel(uint8_t b) {
    return b == '%' || b == ';' || b == '+';
}
} // namespace bru

class TBruFramer {
public:
    // Bytes kept per frame, start sentinel included; more are dropped until
    // the frame ends.
    static constexpr size_t kMaxFrame = 512;
    // The readers send a whole swipe without pausing (about 1 ms a byte at
    // 9600 baud); USB adapters hold bytes back for their 16 ms latency timer.
    // 50 ms of silence after a CR therefore means the reader has finished,
    // with room for a loaded machine relaying the bytes late.
    static constexpr int64_t kQuietGapMs = 50;
    static constexpr int64_t kIdleDropMs = 500;

    // A complete frame: the bytes after STX (a start sentinel included).
    using Frames = std::vector<std::string>;

    // One read of the line (milliseconds of a monotonic clock): firstAt is
    // the earliest its first byte can have arrived (when the port saw input,
    // but not before the previous read), lastAt when it was read. Gaps are
    // measured between reads from the latest to the earliest possible
    // arrival, so a program slow to read never invents a pause. Complete
    // frames are appended to frames in order.
    void Feed(const uint8_t* data, size_t count, int64_t firstAt, int64_t lastAt, Frames& frames);
    // Time passing without bytes: ends a frame whose CR has been followed by
    // the quiet gap, drops a frame idle for too long. The caller reads what
    // is waiting on the line first.
    void Tick(int64_t nowMs, Frames& frames);
    void Reset();
    bool InFrame() const { return fState != State::Idle; }
    // A CR waits for the silence that would end its frame.
    bool CrPending() const { return fCrPending; }

private:
    enum class State { Idle, Stx, Sentinel };
    void End(Frames& frames);

    State fState = State::Idle;
    std::string fBuffer;
    bool fCrPending = false;
    int64_t fCrAt = 0;
    int64_t fLastAt = 0;
};

} // namespace varlisk
