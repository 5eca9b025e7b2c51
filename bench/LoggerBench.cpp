// The cost of one logged line: each paragraph reaches the file (a write to
// the kernel) before the call returns. The standard-error copy is measured
// apart, discarded here so that the terminal's speed does not count.

#include <benchmark/benchmark.h>

#include <memory>

#include "BenchEngine.hpp"
#include "core/Engine.hpp"
#include "core/Logger.hpp"
#include "core/LoggerComponent.hpp"

namespace pex::bench {

namespace {

// An engine whose logger writes its log in a temporary folder.
class LogBench {
public:
    LogBench() {
        if (!folder_.ok()) return;
        SetDebugOutput([](const String&) {});
        engine_ = std::make_unique<PexilEngine>();
        ok = PexilEngine::GetLogger()->init();
    }
    ~LogBench() {
        engine_.reset();
        SetDebugOutput(nullptr);
    }
    bool ok = false;

private:
    ScratchFolder folder_{"pexil-bench-log"};
    std::unique_ptr<PexilEngine> engine_;
};

void SetUp(benchmark::State& state, const LogBench& bench) {
    if (!bench.ok) state.SkipWithError("the logger did not start");
}

// A typical line of a frame: a formatted catalogue message.
void BM_LogLine(benchmark::State& state) {
    LogBench bench;
    SetUp(state, bench);
    int32_t i = 0;
    for (auto _ : state) Logger::WriteMessage(LogLevel::info, 113, i++, String(u"Pad"), 12);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLine);

// A line filtered out by the output level (debug at the default level).
void BM_LogLineFiltered(benchmark::State& state) {
    LogBench bench;
    SetUp(state, bench);
    for (auto _ : state) Logger::WriteLiteral(LogLevel::debug, u"filtered");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLineFiltered);

// Several threads logging at once, as the main, window and sound threads do.
void BM_LogLineContended(benchmark::State& state) {
    static std::unique_ptr<LogBench> bench;
    if (state.thread_index() == 0) bench = std::make_unique<LogBench>();
    for (auto _ : state) Logger::WriteLiteral(LogLevel::app, u"one line from one of several threads");
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) bench.reset();
}
BENCHMARK(BM_LogLineContended)->Threads(4)->UseRealTime();

}  // namespace

}  // namespace pex::bench
