// The work every read does per output: the default templates expanded over a
// full record, as the keyboard and the TCP output prepare them.

#include "manager/DefaultTemplates.h"
#include "manager/OutputText.h"
#include "manager/Template.h"
#include "templates/TemplateFixtures.h"

#include <benchmark/benchmark.h>

using namespace varlisk;

namespace {

TTSCfg Cfg(bool klowercase) {
    TTSCfg cfg;
    // Only klowercase and tcpport are set; every other field keeps TTSCfg's default.
    cfg.klowercase = klowercase;
    cfg.tcpport = 9100;
    return cfg;
}

void BM_KeyboardDefault(benchmark::State& state) {
    // range(0) of 0 or 1 turns klowercase off or on.
    const TTSCfg cfg = Cfg(state.range(0) != 0);
    const std::string tmpl = JoinTemplateLines(DefaultKeyboardTemplateLines());
    const TCardValues record = test::FullRecord();
    for (auto _ : state)
        benchmark::DoNotOptimize(SendToKeyb(cfg, tmpl, record, false));
    // The byte count is the template length times iterations, so throughput is measured against
    // the input template, not the text produced.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tmpl.size()));
}
BENCHMARK(BM_KeyboardDefault)->ArgName("klowercase")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_TcpDefault(benchmark::State& state) {
    const TTSCfg cfg = Cfg(state.range(0) != 0);
    const std::string tmpl = JoinTemplateLines(DefaultRecordTemplateLines());
    const TCardValues record = test::FullRecord();
    for (auto _ : state)
        benchmark::DoNotOptimize(SendToNetwork(cfg, cfg.tcpip, cfg.tcpport, tmpl, record));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tmpl.size()));
}
BENCHMARK(BM_TcpDefault)->ArgName("klowercase")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One read with every default output on: UDP, TCP, HTTP, file text and keyboard.
void BM_AllDefaultOutputs(benchmark::State& state) {
    TTSCfg cfg = Cfg(true);
    cfg.filefolder = "/tmp";
    // Gives the file output a folder and a name, and the name is itself a template to expand.
    cfg.filename = "{CODFISCALE}_{L:AAAA}{L:MM}{L:GG}.txt";
    const std::string keyb = JoinTemplateLines(DefaultKeyboardTemplateLines());
    const std::string rec = JoinTemplateLines(DefaultRecordTemplateLines());
    const std::string udp = JoinTemplateLines(DefaultUdpTemplateLines());
    const TCardValues record = test::FullRecord();
    for (auto _ : state) {
        // Each iteration runs all five outputs one after another over the same record, so the time
        // reported is their sum.
        benchmark::DoNotOptimize(SendToNetwork(cfg, cfg.udpip, cfg.udpport, udp, record));
        benchmark::DoNotOptimize(SendToNetwork(cfg, cfg.tcpip, cfg.tcpport, rec, record));
        benchmark::DoNotOptimize(MakeHttpData(cfg, rec, &record));
        benchmark::DoNotOptimize(SendToFile(cfg, rec, record));
        benchmark::DoNotOptimize(SendToKeyb(cfg, keyb, record, false));
    }
}
BENCHMARK(BM_AllDefaultOutputs)->Unit(benchmark::kMicrosecond);

} // namespace
