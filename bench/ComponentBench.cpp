// Micro-benchmarks of the per-event work on the service thread: reading an events reply,
// handing rows to a device's components (the list walk and the indexed hand-out, each
// report sent to the host as the device sends it), the status and configuration documents,
// and the credential encryption.
// Thread: the benchmark's own thread.
#include <benchmark/benchmark.h>

#include <tinyxml2.h>

#include "BenchSupport.h"
#include "components/CRowDispatcher.h"
#include "host/CXmlWriter.h"
#include "host/HostDocuments.h"
#include "service/Credentials.h"

namespace qv {
namespace bench {
namespace {

// Time per unit: the reported counter is seconds per (row x component) or per row.
void PerUnit(benchmark::State& state, const char* name, double units) {
    state.counters[name] =
        benchmark::Counter(units, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseEventsReply(benchmark::State& state) {
    const size_t rows = static_cast<size_t>(state.range(0));
    const std::string body = EventsReply(rows, 200);
    for (auto _ : state) {
        DataRows parsed;
        ReadListReply(body, parsed);
        benchmark::DoNotOptimize(parsed.data());
    }
    PerUnit(state, "per_row", static_cast<double>(rows));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseEventsReply)->Arg(1)->Arg(100)->Arg(1000);

// Readers and REX inputs hold their grant, so every contact row makes them search the list.
void Grant(const ComponentList& components) {
    for (const std::shared_ptr<CModule>& module : components)
        if (module->Type() == kTypeReader) module->SetState(kReaderEnabled | kAccessGranted);
        else if (module->Type() == kTypeRex) module->SetState(kInputNormal | kInputSupervised | kRexGranted);
}

// The hand-out without an index: for each row, a copy of the list, then every component.
void WalkRows(ComponentList& components, const DataRows& rows) {
    for (const DataRow& row : rows) {
        const SReportContext context = RowContext();
        ComponentList copy = components;
        for (const std::shared_ptr<CModule>& module : copy)
            CarryOut(module->HandleEvent(CRowInput(row, context, &GetEventTime)));
    }
}

template <bool kIndexed>
void Dispatch(benchmark::State& state, RowKind kind, bool granted) {
    ScopedNullHost host;
    SSite site;
    BuildSite(site, static_cast<size_t>(state.range(1)));
    const DataRows rows = MakeRows(kind, static_cast<size_t>(state.range(0)), site.doors);
    WalkRows(site.components, rows);  // first pass sets the states; the timed ones change nothing
    for (auto _ : state) {
        if (granted) {
            state.PauseTiming();
            Grant(site.components);
            state.ResumeTiming();
        }
        if (kIndexed) {
            CRowDispatcher dispatcher(site.components);
            HandOutRows(dispatcher, rows);
        } else {
            WalkRows(site.components, rows);
        }
    }
    PerUnit(state, "per_row_comp", static_cast<double>(rows.size() * site.components.size()));
    PerUnit(state, "per_row", static_cast<double>(rows.size()));
    state.counters["docs"] = static_cast<double>(host.Host().documents);
}

void BM_WalkOrdinary(benchmark::State& s) { Dispatch<false>(s, kOrdinaryRows, false); }
void BM_WalkDoor(benchmark::State& s) { Dispatch<false>(s, kDoorRows, false); }
void BM_WalkContact(benchmark::State& s) { Dispatch<false>(s, kContactRows, false); }
void BM_WalkContactGranted(benchmark::State& s) { Dispatch<false>(s, kContactRows, true); }
void BM_IndexOrdinary(benchmark::State& s) { Dispatch<true>(s, kOrdinaryRows, false); }
void BM_IndexDoor(benchmark::State& s) { Dispatch<true>(s, kDoorRows, false); }
void BM_IndexContact(benchmark::State& s) { Dispatch<true>(s, kContactRows, false); }
void BM_IndexContactGranted(benchmark::State& s) { Dispatch<true>(s, kContactRows, true); }

void DispatchSizes(benchmark::internal::Benchmark* b) {
    for (int rows : {1, 100, 1000})
        for (int components : {10, 100, 1000}) b->Args({rows, components});
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_WalkOrdinary)->Apply(DispatchSizes);
BENCHMARK(BM_IndexOrdinary)->Apply(DispatchSizes);
BENCHMARK(BM_WalkDoor)->Apply(DispatchSizes);
BENCHMARK(BM_IndexDoor)->Apply(DispatchSizes);
BENCHMARK(BM_WalkContact)->Apply(DispatchSizes);
BENCHMARK(BM_IndexContact)->Apply(DispatchSizes);
BENCHMARK(BM_WalkContactGranted)->Apply(DispatchSizes);
BENCHMARK(BM_IndexContactGranted)->Apply(DispatchSizes);

// One status document per component (build, print, hand to the host).
void BM_StatusDocuments(benchmark::State& state) {
    ScopedNullHost host;
    SSite site;
    BuildSite(site, static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        for (const std::shared_ptr<CModule>& module : site.components) {
            Effects effects;
            module->Report(effects, SEventTime{1567343109, 5}, RowContext());
            CarryOut(effects);
        }
    PerUnit(state, "per_doc", static_cast<double>(site.components.size()));
}
BENCHMARK(BM_StatusDocuments)->Arg(1000)->Unit(benchmark::kMillisecond);

// The configuration document of one device with all its components, written out compactly.
void BM_ConfigDocument(benchmark::State& state) {
    ScopedNullHost host;
    SSite site;
    BuildSite(site, static_cast<size_t>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text;
        SXmlTexts texts;
        texts.compact = &text;
        CXmlWriter out(texts);
        OpenHostRoot(out, EHostFrame::kConfiguration);
        OpenAccessDevices(out, kPluginId);
        out.OpenElement("Device");
        out.Attribute("Number", 1);
        for (const std::shared_ptr<CModule>& module : site.components) module->WriteConfig(out);
        out.CloseElement();
        out.CloseElement();
        out.CloseElement();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    PerUnit(state, "per_comp", static_cast<double>(site.components.size()));
}
BENCHMARK(BM_ConfigDocument)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_EncryptString(benchmark::State& state) {
    std::string out;
    for (auto _ : state) {
        EncryptString("operator-name", "a password of some length", out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_EncryptString);

}  // namespace
}  // namespace bench
}  // namespace qv
