// Time from the last byte of a swipe written into the pty to the reader's
// OnReadedBadge, over a socat pair: socat's hop, the event thread's wake-up
// and hand-over, frame cutting and the posted read message.

#include "badge/BRU53.h"

#include "BadgeTestSupport.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>

using namespace varlisk;
using Clock = std::chrono::steady_clock;

static void BM_SwipeToOnReadedBadge(benchmark::State& state) {
    test::EnsureApp();
    test::SocatPair socat;
    if (!socat.Start()) {
        state.SkipWithError("socat non disponibile");
        return;
    }
    TBRU53BadgeReader reader;
    reader.SetPreferredPortSource([] { return std::string(); });
    reader.SetTrack(4);
    reader.SetCOM(socat.ReaderPath());
    QEventLoop loop;
    Clock::time_point readAt;
    int reads = 0;
    IBadgeReader::Events events;
    events.OnReadedBadge = [&](const std::string&) {
        readAt = Clock::now();
        ++reads;
        loop.quit();
    };
    reader.SetEvents(std::move(events));
    reader.SetActive(true);
    test::PumpUntil([&] { return reader.Status() == TStatiDispo::sdAttivo; });

    const std::string swipe = "\x02%RSSMRA80A01H501U ROSSI MARIO?;80380001200012345678?\x03";
    std::vector<double> ms;
    for (auto _ : state) {
        const int before = reads;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(2000);
        socat.Send(swipe);
        const auto written = Clock::now();
        loop.exec();
        if (reads == before) {
            state.SkipWithError("nessuna lettura");
            break;
        }
        const double elapsed = std::chrono::duration<double>(readAt - written).count();
        ms.push_back(elapsed * 1000.0);
        state.SetIterationTime(elapsed);
        // Swipes come seconds apart in real use; keep them apart here too.
        test::PumpFor(std::chrono::milliseconds(5));
    }
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["max_ms"] = ms.back();
    }
    reader.SetActive(false);
}
BENCHMARK(BM_SwipeToOnReadedBadge)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
