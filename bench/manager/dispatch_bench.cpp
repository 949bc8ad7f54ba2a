// What one read costs the manager's thread with every output enabled: from
// the stripe's track text to the moment each file, TCP and UDP worker has been
// handed its text (and the HTTP card server its data card), on the real
// workers. The record build and fiscal-code decoding are timed on their own
// too, and so is the whole delivery until every worker has finished.

#include "AllOutputs.h"
#include "card/PlaceTables.h"
#include "outputs/HttpServer.h"
#include "outputs/OutputWorkers.h"
#include "system/Log.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

using namespace varlisk;
using Clock = std::chrono::steady_clock;

namespace {

enum class Until { HandedOver, Delivered };

struct Setup {
    bench::AllOutputs targets;
    std::shared_ptr<TOutputWorkers> workers = std::make_shared<TOutputWorkers>();
    std::unique_ptr<TTSManager> m;
    int reads = 0;

    explicit Setup(bool outputs) {
        CreateProgramLog();
        LoadShippedPlaceTables();
        TCollaborators c;
        c.outputs = workers;
        c.httpServer = [] { return std::make_unique<TdmTSHttpServer>(); };
        m = std::make_unique<TTSManager>(std::move(c));
        targets.Configure(*m);
        if (!outputs)
            m->Cfg.sendtcp = m->Cfg.sendudp = m->Cfg.savefile = m->Cfg.httpServer = false;
        m->Start();
        m->OnCardReaded = [this](TTSManager&, const TCardValues&) { ++reads; };
    }
    ~Setup() {
        workers->WaitForWorkers(30000);
        m.reset();
        DestroyProgramLog();
    }
    // Failures the workers logged ("TCP ERROR: ", "FILE SAVE ERROR: " ...).
    std::vector<std::string> Errors() {
        std::vector<std::string> lines, errors;
        TSGetLogs(lines);
        for (auto& l : lines)
            if (l.find("ERROR") != std::string::npos)
                errors.push_back(l);
        return errors;
    }
};

void Report(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_us"] = ms[ms.size() / 2] * 1000.0;
    state.counters["p90_us"] = ms[ms.size() * 9 / 10] * 1000.0;
    state.counters["max_us"] = ms.back() * 1000.0;
}

void Dispatch(benchmark::State& state, bool outputs, Until until) {
    Setup s(outputs);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        s.m->InjectSwipe("MAGNETIC", bench::kTracks);
        if (until == Until::Delivered)
            s.workers->WaitForWorkers(30000);
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(elapsed);
        ms.push_back(elapsed * 1000.0);
        // Reads come seconds apart: every delivery ends before the next read.
        if (until == Until::HandedOver)
            s.workers->WaitForWorkers(30000);
    }
    if (s.reads != static_cast<int>(state.iterations()))
        state.SkipWithError("letture non consegnate");
    if (const auto errors = s.Errors(); !errors.empty())
        state.SkipWithError(errors.front().c_str());
    const uint64_t n = static_cast<uint64_t>(state.iterations());
    if (outputs && !s.targets.tcp.WaitReceived(n))
        state.SkipWithError("connessioni TCP mancanti");
    if (outputs && !s.targets.udp.WaitReceived(n))
        state.SkipWithError("datagrammi UDP mancanti");
    Report(state, ms);
}

// Stripe text to record, decoding and the card event; no output enabled.
void BM_ReadNoOutputs(benchmark::State& state) {
    Dispatch(state, false, Until::HandedOver);
}
// The same plus UDP, TCP, HTTP and file: until every worker holds its text.
void BM_ReadAllOutputsHandedOver(benchmark::State& state) {
    Dispatch(state, true, Until::HandedOver);
}
// Until every worker has finished (connection closed, datagram sent, file renamed).
void BM_ReadAllOutputsDelivered(benchmark::State& state) {
    Dispatch(state, true, Until::Delivered);
}

BENCHMARK(BM_ReadNoOutputs)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAllOutputsHandedOver)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAllOutputsDelivered)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
