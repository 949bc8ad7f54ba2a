// From the last byte of a swipe on the reader's line to the manager's
// card-read event, with the line paced like 9600 baud (about 1.04 ms a byte)
// and split at random places, over 200 swipes of each framing: STX ... ETX,
// sentinel frames ended by CR LF, and sentinel frames ended by a lone CR,
// which only the silence after it can end (the quiet gap). Median and 99th
// percentile per framing; "broken" counts swipes not delivered whole.

#include "PtyManager.h"
#include "SwipeStreams.h"
#include "badge/BruFramer.h"
#include "system/Log.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>

using namespace varlisk;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSwipes = 200;

void BM_PacedSwipeToManagerEvent(benchmark::State& state) {
    const auto framing = static_cast<test::TFraming>(state.range(0));
    test::SocatPair socat;
    if (!bench::PrepareSwipeBench(socat, state))
        return;
    QTemporaryDir emptySysfs;
    int beeps = 0; // swipes not delivered whole: must stay 0
    auto c = bench::PtyOnlyCollaborators(emptySysfs);
    c.beep = [&] { ++beeps; };
    TTSManager m(std::move(c));
    Clock::time_point deliveredAt;
    int reads = 0;
    m.OnCardReaded = [&](TTSManager&, const TCardValues&) {
        deliveredAt = Clock::now();
        ++reads;
    };
    if (!bench::StartOnPty(m, socat, state))
        return;

    const uint32_t seed = test::TestSeed();
    std::mt19937 rng(seed);
    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0; i < kSwipes; ++i) {
            const test::TSwipe swipe = test::MakeSwipe("RSSMRA80A01H501UROSSI  MARIO", "80380001015678901238", framing);
            const int before = reads;
            std::atomic<int64_t> lastByteNs{0};
            std::thread writer([&, seed = static_cast<uint32_t>(rng())] {
                test::LinePacer pacer(seed);
                pacer.Write(socat.DeviceFd(), swipe.bytes.substr(0, swipe.bytes.size() - 1));
                std::this_thread::sleep_for(test::LinePacer::kByteTime);
                const char last = swipe.bytes.back();
                if (::write(socat.DeviceFd(), &last, 1) == 1)
                    lastByteNs = Clock::now().time_since_epoch().count();
            });
            const bool delivered = test::PumpUntil([&] { return reads > before; }, std::chrono::seconds(3));
            writer.join();
            if (!delivered || lastByteNs == 0) {
                state.SkipWithError(("nessuna consegna, VK_SEED=" + std::to_string(seed)).c_str());
                return;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(deliveredAt.time_since_epoch() -
                                                                   Clock::duration(lastByteNs.load()))
                             .count());
            // People swipe seconds apart; a short pause keeps the run short
            // while still leaving each frame its silence.
            test::PumpFor(std::chrono::milliseconds(60));
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["swipes"] = static_cast<double>(ms.size());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["max_ms"] = ms.back();
    state.counters["broken"] = beeps;
    m.Stop();
    DestroyProgramLog();
}

} // namespace

BENCHMARK(BM_PacedSwipeToManagerEvent)
    ->ArgName("framing_stx0_crlf1_cr2")
    ->Arg(static_cast<int>(test::TFraming::Stx))
    ->Arg(static_cast<int>(test::TFraming::CrLf))
    ->Arg(static_cast<int>(test::TFraming::CrOnly))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
