// The BRU-5x frame rules and track decoding, fed directly with byte chunks.

#include "badge/BRU53.h"
#include "badge/BruFramer.h"
#include "badge/Tracks.h"

#include "BadgeTestSupport.h"

#include <gtest/gtest.h>
#include <set>

using namespace varlisk;
using namespace std::chrono_literals;

namespace {

const std::string CR = "\r";
const std::string STX = "\x02";
const std::string ETX = "\x03";

class BruFrames : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureApp();
        Restart();
    }
    // A fresh reader, fed by the test instead of a line.
    void Restart() {
        reader = std::make_unique<TBRU53BadgeReader>();
        reader->SetTrack(4);
        reader->SetClockForTests([this] { return now; });
        IBadgeReader::Events events;
        events.OnReadedBadge = [this](const std::string& t) { reads.push_back(t); };
        events.OnRestore = [this] { ++restores; };
        reader->SetEvents(std::move(events));
    }
    void FeedAt(const std::string& chunk, int64_t at) {
        now = at;
        reader->Receive(chunk, now, now);
    }
    // Feeds each chunk as one delivery of the port, 1 ms apart, lets the
    // line fall silent, and collects the texts the reads carry.
    std::vector<std::string> Feed(const std::vector<std::string>& chunks) {
        const size_t before = reads.size();
        for (const auto& c : chunks)
            FeedAt(c, now + 1);
        now += 1000;
        reader->FrameTick();
        test::PumpFor(5ms);
        return std::vector<std::string>(reads.begin() + static_cast<std::ptrdiff_t>(before), reads.end());
    }
    int64_t now = 1000;
    std::unique_ptr<TBRU53BadgeReader> reader;
    std::vector<std::string> reads;
    int restores = 0;
};

struct FrameCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> reads;
};

} // namespace

TEST_F(BruFrames, framesAreCutByStxSentinelCrAndEtx) {
    const FrameCase cases[] = {
        {"STX and ETX", {STX + "%ABC?;123?" + ETX}, {"ABC" + CR + "123"}},
        {"sentinel start, CR LF end", {"%ABC?;123?\r\n"}, {"ABC" + CR + "123"}},
        {"inner CR dropped", {"%ABC?\r;123?\r\n"}, {"ABC" + CR + "123"}},
        {"CR as last byte, then silence", {";4711?\r"}, {CR + "4711"}},
        {"split right after the inner CR", {"%ABC?\r", ";123?\r\n"}, {"ABC" + CR + "123"}},
        {"split between CR and LF", {"%ABC?;123?\r", "\n"}, {"ABC" + CR + "123"}},
        {"one byte per read", {"%", "A", "?", "\r", ";", "1", "?", "\r", "\n"}, {"A" + CR + "1"}},
        {"STX frame with CR LF inside", {STX + "%A?\r", "\n;1?" + ETX}, {"A" + CR + "1"}},
        {"two frames in one read", {STX + "%A?;1?" + ETX + STX + "%B?;2?" + ETX}, {"A" + CR + "1", "B" + CR + "2"}},
        {"three frames in one read",
         {"%A?;1?\r\n" + STX + "%B?;2?" + ETX + "%C?\r;3?\r\n"},
         {"A" + CR + "1", "B" + CR + "2", "C" + CR + "3"}},
        {"CR-ended frame right before an STX frame",
         {"%A?;1?\r" + STX + "%B?;2?" + ETX},
         {"A" + CR + "1", "B" + CR + "2"}},
        {"STX restarts an aborted frame", {STX + "%XX?;9", STX + "%A?;1?" + ETX}, {"A" + CR + "1"}},
        {"STX restarts a sentinel frame", {"%XX", STX + "%A?;1?" + ETX}, {"A" + CR + "1"}},
        {"stray sentinel before a swipe", {"%", "%A?;1?\r\n"}, {"A" + CR + "1"}},
        {"stray track-2 sentinel and noise before a swipe", {";x\x7f", "%A?;1?\r\n"}, {"A" + CR + "1"}},
        {"check characters equal to the start sentinels",
         {"%A?;;1?%\r\n", STX + "%B?+;2?;" + ETX, "%C?%\r;3?+\r\n"},
         {"A" + CR + "1", "B" + CR + "2", "C" + CR + "3"}},
        {"frame across chunks", {"%AB", "C?;12", "3?" + ETX}, {"ABC" + CR + "123"}},
        {"noise before a frame", {"xyz\n\x7f" + STX + "%A?;1?" + ETX}, {"A" + CR + "1"}},
        {"two frames in two chunks", {"%A?;1?\r\n", "%B?;2?\r\n"}, {"A" + CR + "1", "B" + CR + "2"}},
        {"track 3 start sentinel", {"+999?" + ETX}, {CR}},
        {"check character after the end sentinel", {"%A?Z;1?K\r\n"}, {"A" + CR + "1"}},
        {"empty frame", {STX + ETX}, {}},
    };
    for (const auto& c : cases) {
        Restart();
        EXPECT_EQ(Feed(c.chunks), c.reads) << c.name;
    }
}

TEST_F(BruFrames, aCrFollowedBySilenceEndsTheFrameAndTheNextBytesStartAnother) {
    FeedAt("%A?\r", 1000);
    FeedAt(";1?\r", 1000 + TBruFramer::kQuietGapMs); // too late to be the track separator
    now += 100;
    reader->FrameTick();
    test::PumpFor(5ms);
    EXPECT_EQ(reads, (std::vector<std::string>{"A" + CR, CR + "1"}));
}

TEST_F(BruFrames, aFrameIdleForHalfASecondIsDroppedOnTheTick) {
    FeedAt("%STRAY", now);
    now += TBruFramer::kIdleDropMs;
    reader->FrameTick();
    // Not a stray "%" any more: this swipe starts a frame of its own.
    EXPECT_EQ(Feed({";1?\r\n"}), std::vector<std::string>{CR + "1"});
}

TEST_F(BruFrames, crEarlierInTheChunkDoesNotEndTheFrame) {
    // The CR here is not among the last two bytes: the frame goes on and the
    // ETX ends it, so the data after the CR stays in.
    EXPECT_EQ(Feed({"%AB\rC?" + ETX}), std::vector<std::string>{"ABC" + CR});
}

TEST_F(BruFrames, frameNotStartingWithASentinelMarksActiveAndDeliversNothing) {
    EXPECT_NE(reader->Status(), TStatiDispo::sdAttivo);
    EXPECT_TRUE(Feed({STX + "Xgarbage" + ETX}).empty());
    EXPECT_EQ(reader->Status(), TStatiDispo::sdAttivo);
    EXPECT_EQ(restores, 1);
    // Already active: the next frame raises no second restore.
    Feed({"%A?;1?" + ETX});
    EXPECT_EQ(restores, 1);
}

TEST_F(BruFrames, aFrameKeepsAtMost512Bytes) {
    reader->SetTrack(1);
    const std::string body(600, 'A');
    const auto reads = Feed({"%" + body + "?" + ETX});
    ASSERT_EQ(reads.size(), 1u);
    // "%" and 511 more bytes are stored; the end sentinel is beyond the cap.
    EXPECT_EQ(reads[0], std::string(511, 'A'));
}

TEST_F(BruFrames, randomBytesBetweenSwipesDoNotBreakTheNext) {
    Feed({"%A?;1?\r\n"});
    Feed({std::string("\x00\xff\x10 junk \x03\x03", 12)});
    EXPECT_EQ(Feed({STX + "%B?;2?" + ETX}), std::vector<std::string>{"B" + CR + "2"});
}

TEST(DecodeTracks, composesEveryTrackValue) {
    const std::string frame = "%A?;B?;C?";
    const std::pair<int, std::string> cases[] = {
        {1, "A"},
        {2, "B"},
        {3, "C"},
        {4, "A" + CR + "B"},
        {5, "B" + CR + "C"},
        {6, "A" + CR + "C"},
        {7, "A" + CR + "B" + CR + "C"},
    };
    for (const auto& [track, text] : cases)
        EXPECT_EQ(DecodeTracks(frame, track), text) << "Track " << track;
    EXPECT_EQ(DecodeTracks(frame, 0), std::nullopt);
    EXPECT_EQ(DecodeTracks(frame, 8), std::nullopt);
}

TEST(DecodeTracks, checkCharactersAfterEndSentinelsNeverStartATrack) {
    const std::pair<std::string, std::string> cases[] = {
        {"%A?;;1?", "A" + CR + "1"},  {"%A?%;1?", "A" + CR + "1"}, {"%A?+;1?", "A" + CR + "1"},
        {"%A?;1?;", "A" + CR + "1"},  {"%A?;1?+", "A" + CR + "1"}, {"%A?\n;1?;\n", "A" + CR + "1"},
        {"%A?Z;1?K", "A" + CR + "1"}, {"%A?;1?", "A" + CR + "1"}, // no check characters at all
    };
    for (const auto& [frame, text] : cases)
        EXPECT_EQ(DecodeTracks(frame, 4), text) << frame;
    // A ";" after a check character is still the second section: track 3.
    EXPECT_EQ(DecodeTracks("%A?x;1?;;9?", 7), "A" + CR + "1" + CR + "9");
}

TEST(DecodeTracks, aStartSentinelThatCannotBeTrackDataStartsAgain) {
    EXPECT_EQ(DecodeTracks("%%A?;1?", 4), "A" + CR + "1");
    EXPECT_EQ(DecodeTracks("%JUNK%A?;1?", 4), "A" + CR + "1");
    EXPECT_EQ(DecodeTracks(";12%A?;1?", 4), "A" + CR + "1"); // the aborted ";" section is forgotten
    EXPECT_EQ(DecodeTracks("%A?;9;1?", 4), "A" + CR + "1");
    EXPECT_EQ(DecodeTracks("%A;B?", 1), "A;B"); // ";" is a character of the alphanumeric track
}

TEST(DecodeTracks, sentinelsAreNeverCopiedAndMissingTracksAreEmpty) {
    EXPECT_EQ(DecodeTracks(";123?", 4), CR + "123");
    EXPECT_EQ(DecodeTracks("+9?;5?", 5), "5" + CR + "9");
    EXPECT_EQ(DecodeTracks("%ABC", 1), "ABC"); // unterminated track keeps its bytes
    EXPECT_EQ(DecodeTracks("junk;1?x;2?", 5), "1" + CR + "2");
}
