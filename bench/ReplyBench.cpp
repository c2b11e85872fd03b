// Micro-benchmarks of a states reply on the service thread: reading it into rows (the reader
// alone), and reading it then handing every row through the row dispatcher to the
// components of a site, each report sent to the host, as the device does with a states
// reply. per_row is the time per row of the reply.
// Thread: the benchmark's own thread.
#include <benchmark/benchmark.h>

#include <tinyxml2.h>

#include "BenchSupport.h"
#include "components/CRowDispatcher.h"

namespace qv {
namespace bench {
namespace {

void PerRow(benchmark::State& state, size_t rows) {
    state.counters["per_row"] = benchmark::Counter(
        static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The device's reading of a poll reply: true when it holds rows.
bool ReadRows(const std::string& body, DataRows& rows) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(body.c_str(), body.size()) != tinyxml2::XML_SUCCESS) return false;
    return ParseDataRows(document, rows) == 0;
}

void BM_ReadStatesReply(benchmark::State& state) {
    const size_t rows = static_cast<size_t>(state.range(0));
    const std::string body = StatesReply(rows, 200, false);
    for (auto _ : state) {
        DataRows parsed;
        ReadRows(body, parsed);
        benchmark::DoNotOptimize(parsed.data());
    }
    PerRow(state, rows);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadStatesReply)->Arg(1)->Arg(320);

void CarryOut(const Effects& effects) {
    for (const SEffect& effect : effects)
        if (effect.kind == SEffect::kReport) SendDocumentText(effect.document, kCategoryStatus);
}

// One reply's rows to the components: the dispatcher made for the reply, then each row to
// its recipients in list order.
void HandOut(const ComponentList& components, const DataRows& rows) {
    CRowDispatcher dispatcher(components);
    for (const DataRow& row : rows)
        for (size_t position : dispatcher.Recipients(row)) CarryOut(dispatcher.At(position)->HandleEvent(row));
}

enum EStates { kSteady, kChanging };

// range(0) rows per reply, range(1) components. kSteady: the same reply on every poll, so
// nothing changes after the first; kChanging: doors and inputs change on every reply, so
// every door, lock and input row sends a status document.
template <bool kRead>
void States(benchmark::State& state, EStates kind) {
    ScopedNullHost host;
    SSite site;
    BuildSite(site, static_cast<size_t>(state.range(1)));
    const size_t count = static_cast<size_t>(state.range(0));
    const std::string bodies[2] = {StatesReply(count, site.doors, false), StatesReply(count, site.doors, true)};
    DataRows parsed[2];
    ReadRows(bodies[0], parsed[0]);
    ReadRows(bodies[1], parsed[1]);
    HandOut(site.components, parsed[0]);  // the states the steady polls repeat
    size_t turn = 0;
    for (auto _ : state) {
        if (kind == kChanging) turn ^= 1;
        if (kRead) {
            DataRows rows;
            if (ReadRows(bodies[turn], rows)) HandOut(site.components, rows);
        } else {
            HandOut(site.components, parsed[turn]);
        }
    }
    PerRow(state, count);
    state.counters["docs"] = static_cast<double>(host.Host().documents);
}

void BM_StatesSteady(benchmark::State& s) { States<true>(s, kSteady); }
void BM_StatesChanging(benchmark::State& s) { States<true>(s, kChanging); }
void BM_StatesHandOutSteady(benchmark::State& s) { States<false>(s, kSteady); }
void BM_StatesHandOutChanging(benchmark::State& s) { States<false>(s, kChanging); }

void StatesSizes(benchmark::internal::Benchmark* b) {
    b->Args({1, 10})->Args({320, 1000})->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_StatesSteady)->Apply(StatesSizes);
BENCHMARK(BM_StatesHandOutSteady)->Apply(StatesSizes);
BENCHMARK(BM_StatesChanging)->Apply(StatesSizes);
BENCHMARK(BM_StatesHandOutChanging)->Apply(StatesSizes);

}  // namespace
}  // namespace bench
}  // namespace qv
