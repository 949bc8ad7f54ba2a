/*
 * Builds the reader byte streams that the badge tests feed to the line, each paired with the text
 * the manager must deliver. MakeSwipe frames two tracks in one of the three framings and adds an
 * optional check character after each end sentinel. RandomSwipe picks a matching code and name, a
 * 20-digit number, a framing and a check character, then hands them to MakeSwipe. RandomNoise
 * gives junk to put before a swipe, together with the quiet time the line needs afterwards.
 * TestSeed picks the seed, so a run can be repeated through VK_SEED.
 */
#include "SwipeStreams.h"

#include <cstdlib>

namespace varlisk::test {

TSwipe MakeSwipe(const std::string& track1, const std::string& track2, TFraming framing, char check) {
    // A check of 0 gives an empty lrc, so no character follows either end sentinel; e.g. tracks
    // "A" and "1" with CrOnly and check 0 give "%A?\r;1?\r".
    const std::string lrc = check ? std::string(1, check) : std::string();
    TSwipe s;
    // The expected text always joins the tracks with one CR, whatever the framing.
    s.text = track1 + "\r" + track2;
    switch (framing) {
    case TFraming::Stx:
        // The STX frame has nothing between its tracks and ends with ETX rather than a line end.
        s.bytes = "\x02%" + track1 + "?" + lrc + ";" + track2 + "?" + lrc + "\x03";
        s.kind = "stx";
        break;
    case TFraming::CrLf:
        s.bytes = "%" + track1 + "?" + lrc + "\r;" + track2 + "?" + lrc + "\r\n";
        s.kind = "crlf";
        break;
    case TFraming::CrOnly:
        s.bytes = "%" + track1 + "?" + lrc + "\r;" + track2 + "?" + lrc + "\r";
        s.kind = "cr";
        break;
    }
    return s;
}

TSwipe RandomSwipe(std::mt19937& rng) {
    static const char* const kCodes[] = {"RSSMRA80A01H501U", "BNCLRA85M41F205X", "VRDGPP70C15L219K",
                                         "NREFNC92T52D612B"};
    static const char* const kNames[] = {"ROSSI  MARIO", "BIANCHI LAURA", "VERDI GIUSEPPE", "NERI FRANCESCA"};
    // One index serves both arrays, so a code always comes with the name at the same position; the
    // range 0 to 3 covers the four entries of each.
    const size_t who = std::uniform_int_distribution<size_t>(0, 3)(rng);
    std::string number = "80380001";
    for (int i = 0; i < 12; ++i)
        number += static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(rng));
    // Two of the seven entries are 0, so about two swipes in seven carry no check character.
    static const char kChecks[] = {0, 0, '%', ';', '+', '7', '<'};
    const char check = kChecks[std::uniform_int_distribution<size_t>(0, sizeof kChecks - 1)(rng)];
    // The values 0 to 2 map onto Stx, CrLf and CrOnly in their declared order.
    const auto framing = static_cast<TFraming>(std::uniform_int_distribution<int>(0, 2)(rng));
    return MakeSwipe(std::string(kCodes[who]) + kNames[who], number, framing, check);
}

std::string RandomNoise(std::mt19937& rng, bool nextStartsWithStx, int& pauseMs) {
    static const char kJunk[] = "xyz !#&*~=:<>\x7f\x80\xff";
    std::string junk;
    // n may be 0, so the noise can be a bare sentinel, a bare STX start or nothing at all.
    const int n = std::uniform_int_distribution<int>(0, 6)(rng);
    for (int i = 0; i < n; ++i)
        junk += kJunk[std::uniform_int_distribution<size_t>(0, sizeof kJunk - 2)(rng)];
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
    case 0:
        // A stray sentinel left open: dropped once the line stays idle.
        pauseMs = 600;
        return std::string(1, "%;+"[std::uniform_int_distribution<int>(0, 2)(rng)]) + junk;
    case 1:
        // A swipe broken off: the next STX starts again, otherwise the idle time drops it.
        pauseMs = nextStartsWithStx ? 0 : 600;
        return "\x02%" + junk;
    case 2:
        // A stray "%" just before the swipe's own "%" or STX.
        pauseMs = 0;
        return "%" + junk;
    default:
        // Bytes outside any frame.
        pauseMs = 0;
        return junk;
    }
}

uint32_t TestSeed() {
    if (const char* s = std::getenv("VK_SEED"))
        return static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
    return std::random_device{}();
}

} // namespace varlisk::test
