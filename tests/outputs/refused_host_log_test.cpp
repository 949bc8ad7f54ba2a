// The refused-host log's rate rules, on a clock the test moves.

#include "outputs/RefusedHostLog.h"

#include <gtest/gtest.h>

using namespace varlisk;

namespace {

constexpr uint64_t kMinute = TRefusedHostLog::kIntervalMs;
const std::string kLine = "HTTP: richiesta rifiutata per l'host ";

TEST(RefusedHostLog, aNameIsLoggedOnceAMinuteIgnoringCase) {
    TRefusedHostLog log;
    const uint64_t t0 = 5'000'000;
    EXPECT_EQ(log.Note("evil.example", t0), std::vector<std::string>{kLine + "evil.example"});
    EXPECT_TRUE(log.Note("EVIL.example", t0 + 1000).empty());
    EXPECT_TRUE(log.Note("evil.example", t0 + kMinute - 1).empty());
    EXPECT_EQ(log.Note("Evil.Example", t0 + kMinute), std::vector<std::string>{kLine + "Evil.Example"});
}

TEST(RefusedHostLog, atMostTwentyLinesAMinuteAndTheRestCountedInTheNextMinute) {
    TRefusedHostLog log;
    const uint64_t t0 = 0; // a clock that starts at zero, as right after boot
    for (size_t i = 0; i < TRefusedHostLog::kLinesPerInterval; ++i)
        EXPECT_EQ(log.Note("h" + std::to_string(i), t0 + i).size(), 1u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_TRUE(log.Note("late" + std::to_string(i), t0 + 100 + i).empty());
    // A name already logged does not count as untold.
    EXPECT_TRUE(log.Note("h0", t0 + 200).empty());
    const std::vector<std::string> next = log.Note("new.example", t0 + kMinute);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0], "HTTP: altre 7 richieste rifiutate per host non consentiti nell'ultimo minuto");
    EXPECT_EQ(next[1], kLine + "new.example");
    // The count is told once.
    EXPECT_EQ(log.Note("other.example", t0 + kMinute + 1).size(), 1u);
}

TEST(RefusedHostLog, namesAreShownPrintableAndShort) {
    TRefusedHostLog log;
    const std::string host = std::string("a\x1b") + "b\xe0" + std::string(300, 'x');
    const std::vector<std::string> lines = log.Note(host, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], kLine + "a?b?" + std::string(96, 'x'));
}

TEST(RefusedHostLog, thousandsOfNamesKeepTheMemoryAndTheLinesBounded) {
    TRefusedHostLog log;
    size_t lines = 0;
    // Three thousand names, each sent twice, over ten minutes.
    for (int round = 0; round < 2; ++round)
        for (uint64_t i = 0; i < 3000; ++i)
            lines += log.Note("n" + std::to_string(i) + ".example", round * 5 * kMinute + i * 100).size();
    // At most the cap and one count line for each of the minutes seen.
    EXPECT_LE(lines, 11 * (TRefusedHostLog::kLinesPerInterval + 1));
    EXPECT_GE(lines, 10 * TRefusedHostLog::kLinesPerInterval);
}

TEST(RefusedHostLog, aClockThatWentBackwardsCountsAsTimeGoneBy) {
    TRefusedHostLog log;
    EXPECT_EQ(log.Note("evil.example", 10 * kMinute).size(), 1u);
    EXPECT_EQ(log.Note("evil.example", 1).size(), 1u);
}

} // namespace
