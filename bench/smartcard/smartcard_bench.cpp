// What the 500 ms smart-card poll costs against a real pcscd with the vpcd
// virtual reader: with no card, and with a card that stays in the reader
// (the poll stops at the unchanged ATR), plus one whole read for scale.
// Starts its own pcscd environment (scripts/pcscd-env): run it on a machine
// where no other pcscd is running.

#include "smartcard/CNSReader.h"

#include "PcscdEnv.h"
#include "system/Log.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace varlisk;
using varlisk::test::TPcscdEnv;

namespace {

TPcscdEnv& Env() {
    static TPcscdEnv env;
    return env;
}

// card: the fixture to have in reader 0, or empty for none.
void Prepare(const std::string& card) {
    static std::string current = "?";
    if (card == current)
        return;
    if (card.empty())
        Env().Remove(0);
    else
        Env().Insert(0, card);
    current = card;
}

// The manager's poll of one reader when nothing new is there: Open (fresh
// context, readers listed), ReadATR, Close.
void PollOnce(TCNSReader& reader) {
    reader.Open();
    benchmark::DoNotOptimize(reader.ReadATR());
    reader.Close();
}

// The manager's poll with no card in the reader, and with the card it has
// already read.
void BM_Poll(benchmark::State& state, const char* card) {
    Prepare(card);
    TCNSReader reader(1);
    reader.SetSelectedReader(TPcscdEnv::ReaderName(0));
    for (auto _ : state)
        PollOnce(reader);
    if (*card && reader.ATR().empty())
        state.SkipWithError("no card seen");
}

// ReadATR alone on an open context: the status query without the context
// and reader-list round trips.
void BM_ReadATR(benchmark::State& state, const char* card) {
    Prepare(card);
    TCNSReader reader(1);
    reader.SetSelectedReader(TPcscdEnv::ReaderName(0));
    reader.Open();
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.ReadATR());
    reader.Close();
}

// A new card's whole read: serial, personal and extended file.
void BM_FullRead(benchmark::State& state) {
    Prepare("rome");
    CreateProgramLog();
    TCNSReader reader(1);
    reader.SetSelectedReader(TPcscdEnv::ReaderName(0));
    for (auto _ : state) {
        reader.Open();
        reader.ReadATR();
        reader.ReadCNSSerial(false);
        if (!reader.ReadCNSData())
            state.SkipWithError("card not read");
        reader.Close();
    }
    DestroyProgramLog();
}

} // namespace

BENCHMARK_CAPTURE(BM_Poll, NoCard, "")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadATR, NoCard, "")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Poll, UnchangedCard, "rome")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadATR, UnchangedCard, "rome")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRead)->Unit(benchmark::kMillisecond);
