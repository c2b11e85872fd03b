// Micro-benchmarks of the poll replies on the service thread: reading a states or events reply
// into rows (ReadListReply as the device reads them, the document reader it falls back to, and
// the reader the plug-in first had), and reading a states reply then handing every row through
// the row dispatcher to the components of a site, each report sent to the host, as the device
// does. per_row is the time per row of the reply.
// Thread: the benchmark's own thread.
#include <benchmark/benchmark.h>

#include <tinyxml2.h>

#include <string>
#include <vector>

#include "BenchSupport.h"
#include "components/CRowDispatcher.h"
#include "support/ReferenceListReply.h"

namespace qv {
namespace bench {
namespace {

void PerRow(benchmark::State& state, size_t rows) {
    state.counters["per_row"] = benchmark::Counter(
        static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The device's reading of a poll reply: true when it holds rows.
bool ReadRows(const std::string& body, DataRows& rows) { return ReadListReply(body, rows).kind == EListReply::Rows; }

// The document reader alone, as ReadListReply falls back to it: tinyxml2, then ParseDataRows.
bool ReadDocumentRows(const std::string& body, DataRows& rows) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(body.c_str(), body.size()) != tinyxml2::XML_SUCCESS) return false;
    return ParseDataRows(document, rows) == 0;
}

// The reader the plug-in first had: tinyxml2, then a map of strings per row.
bool ReadReferenceRows(const std::string& body, DataRows&) {
    test::SReferenceReply reply = test::ReadReferenceListReply(body);
    benchmark::DoNotOptimize(reply.rows.data());
    return reply.kind == EListReply::Rows;
}

// range(0) rows of a states reply (events: of an events reply), read on every iteration.
template <bool (*kRead)(const std::string&, DataRows&)>
void Read(benchmark::State& state, bool events) {
    const size_t rows = static_cast<size_t>(state.range(0));
    const std::string body = events ? EventsReply(rows, 200) : StatesReply(rows, 200, false);
    for (auto _ : state) {
        DataRows parsed;
        if (!kRead(body, parsed)) state.SkipWithError("no rows");
        benchmark::DoNotOptimize(parsed.data());
    }
    PerRow(state, rows);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_ReadStatesReply(benchmark::State& s) { Read<ReadRows>(s, false); }
void BM_ReadStatesReplyDocument(benchmark::State& s) { Read<ReadDocumentRows>(s, false); }
void BM_ReadStatesReplyFirstReader(benchmark::State& s) { Read<ReadReferenceRows>(s, false); }
void BM_ReadEventsReply(benchmark::State& s) { Read<ReadRows>(s, true); }
void BM_ReadEventsReplyDocument(benchmark::State& s) { Read<ReadDocumentRows>(s, true); }
void BM_ReadEventsReplyFirstReader(benchmark::State& s) { Read<ReadReferenceRows>(s, true); }
BENCHMARK(BM_ReadStatesReply)->Arg(1)->Arg(320);
BENCHMARK(BM_ReadStatesReplyDocument)->Arg(1)->Arg(320);
BENCHMARK(BM_ReadStatesReplyFirstReader)->Arg(1)->Arg(320);
BENCHMARK(BM_ReadEventsReply)->Arg(1)->Arg(100);
BENCHMARK(BM_ReadEventsReplyDocument)->Arg(1)->Arg(100);
BENCHMARK(BM_ReadEventsReplyFirstReader)->Arg(1)->Arg(100);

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
    // The device keeps its dispatcher across replies: made once for the site.
    CRowDispatcher dispatcher;
    dispatcher.Rebuild(site.components);
    HandOutRows(dispatcher, parsed[0]);  // the states the steady polls repeat
    size_t turn = 0;
    for (auto _ : state) {
        if (kind == kChanging) turn ^= 1;
        if (kRead) {
            DataRows rows;
            if (ReadRows(bodies[turn], rows)) HandOutRows(dispatcher, rows);
        } else {
            HandOutRows(dispatcher, parsed[turn]);
        }
    }
    PerRow(state, count);
    state.counters["docs"] = static_cast<double>(host.Host().documents);
}

void BM_StatesSteady(benchmark::State& s) { States<true>(s, kSteady); }
void BM_StatesChanging(benchmark::State& s) { States<true>(s, kChanging); }
void BM_StatesHandOutSteady(benchmark::State& s) { States<false>(s, kSteady); }
void BM_StatesHandOutChanging(benchmark::State& s) { States<false>(s, kChanging); }

// range(0) sites of range(1) components each, one steady 800-row reply per site read and
// handed out in turn, as a plug-in with that many devices does: the sites' components and
// indexes no longer stay in the cache from one reply to the next.
void BM_StatesSteadyManySites(benchmark::State& state) {
    ScopedNullHost host;
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<SSite> sites(count);
    std::vector<CRowDispatcher> dispatchers(count);
    std::vector<std::string> bodies;
    for (size_t i = 0; i < count; ++i) {
        BuildSite(sites[i], static_cast<size_t>(state.range(1)));
        bodies.push_back(StatesReply(800, sites[i].doors, false));
        dispatchers[i].Rebuild(sites[i].components);
        DataRows rows;
        ReadRows(bodies[i], rows);
        HandOutRows(dispatchers[i], rows);  // the states the steady polls repeat
    }
    size_t turn = 0;
    for (auto _ : state) {
        DataRows rows;
        if (ReadRows(bodies[turn], rows)) HandOutRows(dispatchers[turn], rows);
        turn = (turn + 1) % count;
    }
    PerRow(state, 800);
}
BENCHMARK(BM_StatesSteadyManySites)->Args({1, 1400})->Args({50, 1400})->Unit(benchmark::kMicrosecond);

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
