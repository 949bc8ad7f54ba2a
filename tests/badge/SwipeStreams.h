#pragma once

// Streams of swipes as the readers send them, for tests that feed the
// magnetic path like a real line: each swipe with the text the manager must
// receive, in the reader's different framings, with check characters that
// look like sentinels and with line noise before it.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace varlisk::test {

struct TSwipe {
    std::string bytes; // what the reader sends
    std::string text;  // what OnReadedBadge must deliver (Track 4)
    std::string kind;  // "stx", "crlf", "cr": how the frame ends
};

enum class TFraming { Stx, CrLf, CrOnly };

// One swipe with the given tracks (no sentinels), ended as framing asks. A
// check character follows each end sentinel when check is not 0; a frame
// without STX separates its tracks with a CR.
TSwipe MakeSwipe(const std::string& track1, const std::string& track2, TFraming framing, char check = 0);

// A random swipe: a fiscal code and name, a 20-digit card number, a random
// framing and check character (sometimes "%", ";" or "+").
TSwipe RandomSwipe(std::mt19937& rng);

// Bytes a reader or the line may produce before a good swipe that must not
// become a read: a stray sentinel with noise, an aborted STX frame. followedByStx
// tells whether the next swipe begins with STX (an aborted STX frame is only
// harmless before one); pauseMs is how long the line must then stay quiet.
std::string RandomNoise(std::mt19937& rng, bool nextStartsWithStx, int& pauseMs);

// The seed of a randomised test: VK_SEED from the environment, else a fresh one.
uint32_t TestSeed();

} // namespace varlisk::test
