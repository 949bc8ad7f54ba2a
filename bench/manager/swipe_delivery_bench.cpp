// Time from the last byte of a swipe written into the reader's pty to the
// manager's delivery of the record (OnCardReaded, raised once the UDP, TCP,
// HTTP and file outputs have been handed their texts): socat's hop, the port
// event thread, frame cutting, the posted read message, the record build and
// fiscal-code decoding, template expansion and the worker hand-over.

#include "AllOutputs.h"
#include "PtyManager.h"
#include "outputs/HttpServer.h"
#include "outputs/OutputWorkers.h"
#include "system/Log.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>

using namespace varlisk;
using Clock = std::chrono::steady_clock;

static void BM_SwipeToDelivery(benchmark::State& state) {
    test::SocatPair socat;
    if (!bench::PrepareSwipeBench(socat, state))
        return;
    bench::AllOutputs targets;
    QTemporaryDir emptySysfs;
    auto workers = std::make_shared<TOutputWorkers>();
    auto c = bench::PtyOnlyCollaborators(emptySysfs);
    c.outputs = workers;
    c.httpServer = [] { return std::make_unique<TdmTSHttpServer>(); };
    TTSManager m(std::move(c));
    targets.Configure(m);

    QEventLoop loop;
    Clock::time_point deliveredAt;
    int reads = 0;
    m.OnCardReaded = [&](TTSManager&, const TCardValues&) {
        deliveredAt = Clock::now();
        ++reads;
        loop.quit();
    };
    if (!bench::StartOnPty(m, socat, state))
        return;

    std::vector<double> ms;
    for (auto _ : state) {
        const int before = reads;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(2000);
        socat.Send(bench::kSwipeBytes);
        const auto written = Clock::now();
        loop.exec();
        if (reads == before) {
            state.SkipWithError("nessuna consegna");
            break;
        }
        const double elapsed = std::chrono::duration<double>(deliveredAt - written).count();
        ms.push_back(elapsed * 1000.0);
        state.SetIterationTime(elapsed);
        // Swipes come seconds apart in real use: let this one's workers end.
        workers->WaitForWorkers(30000);
        test::PumpFor(std::chrono::milliseconds(5));
    }
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["min_ms"] = ms.front();
        state.counters["max_ms"] = ms.back();
    }
    if (!targets.tcp.WaitReceived(ms.size()) || !targets.udp.WaitReceived(ms.size()))
        state.SkipWithError("consegne TCP o UDP mancanti");
    std::vector<std::string> lines;
    TSGetLogs(lines);
    for (const auto& l : lines)
        if (l.find("ERROR") != std::string::npos) {
            state.SkipWithError(l.c_str());
            break;
        }
    m.Stop();
    workers->WaitForWorkers(30000);
}
BENCHMARK(BM_SwipeToDelivery)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
