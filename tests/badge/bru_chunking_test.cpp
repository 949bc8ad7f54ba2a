// The frame cutter under every way a line can split a stream: hundreds of
// swipes paced at 9600 baud, with line noise, check characters that look
// like sentinels and the three framings, read in random pieces at random
// moments, with the supervision tick in between. Each swipe must come out
// once, in order, byte for byte, whatever the splitting.

#include "badge/BruFramer.h"
#include "badge/Tracks.h"

#include "SwipeStreams.h"

#include <gtest/gtest.h>
#include <random>

using namespace varlisk;
using namespace varlisk::test;

namespace {

struct TimedByte {
    uint8_t b;
    double at; // ms
};

constexpr double kByteMs = 10.0 / 9600 * 1000; // 8N1: ten bits a byte

struct Stream {
    std::vector<TimedByte> bytes;
    std::vector<std::string> expected;
};

// Swipes seconds apart as people make them, bytes paced like the line; a
// USB adapter's latency sometimes holds part of a swipe back for up to 16 ms.
Stream MakeStream(std::mt19937& rng, int swipes) {
    Stream s;
    double t = 0;
    auto put = [&](const std::string& bytes, bool hiccups) {
        for (const char c : bytes) {
            t += kByteMs;
            if (hiccups && std::uniform_int_distribution<int>(0, 30)(rng) == 0)
                t += std::uniform_real_distribution<double>(0, 16)(rng);
            s.bytes.push_back({static_cast<uint8_t>(c), t});
        }
    };
    for (int i = 0; i < swipes; ++i) {
        const TSwipe swipe = RandomSwipe(rng);
        if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
            int pauseMs = 0;
            put(RandomNoise(rng, swipe.kind == "stx", pauseMs), false);
            t += pauseMs + std::uniform_real_distribution<double>(0, 30)(rng);
        }
        put(swipe.bytes, true);
        s.expected.push_back(swipe.text);
        t += std::uniform_real_distribution<double>(150, 2000)(rng);
    }
    return s;
}

// Reads the stream the way the program would: a read some time after bytes
// arrive (at once up to a busy moment), the 55 ms tick reading what waits
// and then judging the silence.
std::vector<std::string> ReadLikeTheProgram(const Stream& s, std::mt19937& rng, int maxLatencyMs) {
    TBruFramer framer;
    TBruFramer::Frames frames;
    std::vector<TimedByte> unread;
    int64_t lastRead = 0;
    auto read = [&](int64_t now) {
        if (unread.empty())
            return;
        std::string chunk;
        for (const auto& tb : unread)
            chunk += static_cast<char>(tb.b);
        const int64_t first = std::clamp(static_cast<int64_t>(unread.front().at), lastRead, now);
        framer.Feed(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), first, now, frames);
        unread.clear();
        lastRead = now;
    };
    std::uniform_int_distribution<int> latency(0, maxLatencyMs);
    double nextTick = 55;
    double readAt = -1;
    for (const auto& tb : s.bytes) {
        while (true) {
            const double next = std::min(nextTick, readAt < 0 ? 1e18 : readAt);
            if (next > tb.at)
                break;
            if (readAt >= 0 && readAt <= nextTick) {
                read(static_cast<int64_t>(std::ceil(readAt)));
                readAt = -1;
            } else {
                read(static_cast<int64_t>(nextTick));
                framer.Tick(static_cast<int64_t>(nextTick), frames);
                nextTick += 55;
            }
        }
        unread.push_back(tb);
        if (readAt < 0)
            readAt = tb.at + latency(rng);
    }
    read(static_cast<int64_t>(std::ceil(s.bytes.back().at)) + maxLatencyMs);
    framer.Tick(static_cast<int64_t>(s.bytes.back().at) + 10000, frames);

    std::vector<std::string> reads;
    for (const auto& f : frames)
        if (!f.empty() && (f[0] == '%' || f[0] == ';' || f[0] == '+'))
            reads.push_back(DecodeTracks(f, 4).value_or("<Track>"));
    return reads;
}

} // namespace

TEST(BruChunking, everySwipeArrivesOnceInOrderWhateverTheSplitting) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("VK_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 40; ++round) {
        const Stream s = MakeStream(rng, 25);
        for (const int latency : {0, 3, 20}) {
            const auto reads = ReadLikeTheProgram(s, rng, latency);
            ASSERT_EQ(reads, s.expected) << "round " << round << ", read latency up to " << latency << " ms";
        }
    }
}

TEST(BruChunking, oneByteAtATimeAndAllAtOnceGiveTheSameFrames) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("VK_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    const Stream s = MakeStream(rng, 50);
    // Byte by byte, each read as it arrives.
    TBruFramer slow;
    TBruFramer::Frames slowFrames;
    for (const auto& tb : s.bytes) {
        const auto at = static_cast<int64_t>(tb.at);
        slow.Tick(at, slowFrames);
        slow.Feed(&tb.b, 1, at, at, slowFrames);
    }
    slow.Tick(static_cast<int64_t>(s.bytes.back().at) + 10000, slowFrames);
    // Every swipe (noise included) in one read, as a program busy for a
    // second would see it: the silences in between are still seen.
    TBruFramer fast;
    TBruFramer::Frames fastFrames;
    size_t i = 0;
    while (i < s.bytes.size()) {
        size_t j = i + 1;
        while (j < s.bytes.size() && s.bytes[j].at - s.bytes[j - 1].at < 100)
            ++j;
        std::string chunk;
        for (size_t k = i; k < j; ++k)
            chunk += static_cast<char>(s.bytes[k].b);
        fast.Feed(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), static_cast<int64_t>(s.bytes[i].at),
                  static_cast<int64_t>(s.bytes[j - 1].at) + 5, fastFrames);
        i = j;
    }
    fast.Tick(static_cast<int64_t>(s.bytes.back().at) + 10000, fastFrames);
    EXPECT_EQ(slowFrames, fastFrames);
}
