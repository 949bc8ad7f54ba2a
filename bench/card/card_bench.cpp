// Start-up cost of the place tables and the cost of one fiscal-code decode,
// the work done on every stripe read.

#include "card/CardRecord.h"
#include "card/FiscalCode.h"
#include "card/PlaceTables.h"

#include <benchmark/benchmark.h>

using namespace varlisk;

namespace {

void BM_LoadShippedPlaceTables(benchmark::State& state) {
    for (auto _ : state) {
        ClearPlaceTable(); // forces a real reload
        LoadShippedPlaceTables();
    }
    state.counters["comuni"] = static_cast<double>(PlaceTableCount());
    state.counters["stati"] = static_cast<double>(StateTableCount());
    state.counters["periodi"] = static_cast<double>(PeriodTableCount());
}
BENCHMARK(BM_LoadShippedPlaceTables)->Unit(benchmark::kMillisecond);

void BM_DecodeFiscalCode(benchmark::State& state, const char* code, const char* nameText) {
    LoadShippedPlaceTables();
    for (auto _ : state) {
        TCardValues r;
        r.SetValue("CODIFSCALE", code);
        benchmark::DoNotOptimize(DecodeFiscalCode(nameText, r, true));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK_CAPTURE(BM_DecodeFiscalCode, two_words, "RSSMRA80A01H501U", "ROSSI MARIO")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeFiscalCode, four_words_third_split, "DLCNNM80A41F205X", "DE LUCA ANNA MARIA")
    ->Unit(benchmark::kMicrosecond);
// A place with several dated periods, and one suppressed a century ago whose
// dates decide the century.
BENCHMARK_CAPTURE(BM_DecodeFiscalCode, place_with_periods, "RSSMRA10A01A069X", "ROSSI MARIO")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeFiscalCode, century_from_place, "RSSMRA05A01B407X", "ROSSI MARIO")
    ->Unit(benchmark::kMicrosecond);

void BM_LookupPlaceByCode(benchmark::State& state) {
    LoadShippedPlaceTables();
    TCardValues r;
    for (auto _ : state)
        benchmark::DoNotOptimize(LookupPlaceByCode("L219", r));
}
BENCHMARK(BM_LookupPlaceByCode)->Unit(benchmark::kMicrosecond);

void BM_CardValuesFromStripe(benchmark::State& state) {
    LoadShippedPlaceTables();
    for (auto _ : state) {
        TStripeCard card = CardValuesFromStripe("RSSMRA80A01H501UROSSI  MARIO\r80380001015678901238");
        benchmark::DoNotOptimize(DecodeFiscalCode(card.nameText, card.record, true));
    }
}
BENCHMARK(BM_CardValuesFromStripe)->Unit(benchmark::kMicrosecond);

} // namespace
