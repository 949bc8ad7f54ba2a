// Random byte chunks into the BRU-5x frame cutter and the track decoder.
// Layout: byte 0 picks Track; then chunks, each a length byte, a byte of
// milliseconds since the previous chunk (times ten above 200) and that many
// bytes. The same bytes at the same times, read whole or split again into
// pieces with the supervision tick in between, must give the same reads.

#include "badge/BRU53.h"
#include "badge/BruFramer.h"
#include "badge/Tracks.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace varlisk;

namespace {

struct Chunk {
    std::string bytes;
    int64_t at;
};

std::vector<std::string> Reads(const TBruFramer::Frames& frames, int track) {
    std::vector<std::string> reads;
    for (const auto& f : frames) {
        if (f.size() > TBruFramer::kMaxFrame)
            std::abort();
        if (!f.empty() && (f[0] == '%' || f[0] == ';' || f[0] == '+'))
            reads.push_back(DecodeTracks(f, track).value_or("<Track>"));
    }
    return reads;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int track = data[0] % 10;
    std::vector<Chunk> chunks;
    int64_t now = 1000;
    size_t pos = 1;
    while (pos + 1 < size) {
        const size_t len = std::min<size_t>(data[pos], size - pos - 2);
        const int gap = data[pos + 1];
        now += gap > 200 ? (gap - 200) * 10 : gap;
        pos += 2;
        chunks.push_back({std::string(reinterpret_cast<const char*>(data + pos), len), now});
        pos += len;
    }

    // Whole chunks, as read.
    TBruFramer whole;
    TBruFramer::Frames wholeFrames;
    for (const auto& c : chunks)
        whole.Feed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.at, c.at, wholeFrames);
    whole.Tick(now + 100000, wholeFrames);

    // The same bytes split again (the split points come from the bytes
    // themselves), with ticks between reads as the program's timer makes them.
    TBruFramer split;
    TBruFramer::Frames splitFrames;
    int64_t previous = 0;
    for (const auto& c : chunks) {
        split.Tick(previous + (c.at - previous) / 2, splitFrames);
        size_t i = 0;
        while (i < c.bytes.size()) {
            const size_t piece = 1 + static_cast<uint8_t>(c.bytes[i]) % 4;
            const size_t n = std::min(piece, c.bytes.size() - i);
            split.Feed(reinterpret_cast<const uint8_t*>(c.bytes.data() + i), n, c.at, c.at, splitFrames);
            i += n;
        }
        previous = c.at;
    }
    split.Tick(now + 100000, splitFrames);

    if (Reads(wholeFrames, track) != Reads(splitFrames, track))
        std::abort();

    // The reader over the same chunks: bounded texts, no crash.
    static int argc = 1;
    static char name[] = "fuzz_bru";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static int64_t clock = 0;
    if (track >= 1 && track <= 7) {
        TBRU53BadgeReader reader;
        reader.SetClockForTests([] { return clock; });
        reader.SetTrack(track);
        for (const auto& c : chunks) {
            clock += c.at;
            reader.Receive(c.bytes, clock, clock);
            // A frame holds at most 512 bytes, sentinels included, and the
            // composed text adds at most two separators.
            if (reader.LastTessera().size() > TBruFramer::kMaxFrame + 2)
                std::abort();
        }
        clock += 100000;
        reader.FrameTick();
    }
    // The reads raised go nowhere; they must not pile up between inputs.
    QCoreApplication::processEvents();

    const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto text = DecodeTracks(all, track);
    if ((track >= 1 && track <= 7) != text.has_value())
        std::abort();
    if (text && text->size() > all.size() + 2)
        std::abort();
    return 0;
}
