// String-library speed: format, split and regexp search driven from script
// loops (the *.nut files in this folder), plus the bare regex engine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/script/ScriptFileBench.h"
#include "script/stdlib/sqstdrex.h"

namespace {

// One search of `pattern` over `text` per iteration.
void SearchEach(benchmark::State& state, const char* pattern, const std::string& text) {
  sqstd::Regex re;
  std::string err;
  if (!re.Compile(pattern, strlen(pattern), err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  std::vector<int32_t> caps;
  for (auto _ : state) benchmark::DoNotOptimize(re.Exec(text.data(), text.size(), 0, false, caps));
  state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}

// The engine alone over a long text, literal-led and class-led patterns.
void BM_RegexEngine(benchmark::State& state, const char* pattern) {
  SearchEach(state, pattern, std::string(16384, 'x') + "abc123def");
}
BENCHMARK_CAPTURE(BM_RegexEngine, literal_first, "abc\\d+");
BENCHMARK_CAPTURE(BM_RegexEngine, class_first, "[a-c]+\\d+");

// A 1 MB run that a repetition crosses from every start without a match: each
// start after the first must find where the tail ends without walking it.
void BM_RegexLongRun(benchmark::State& state, const char* pattern) {
  SearchEach(state, pattern, std::string(size_t(1) << 20, 'a'));
}
BENCHMARK_CAPTURE(BM_RegexLongRun, star_then_letter, "a*b");
BENCHMARK_CAPTURE(BM_RegexLongRun, groups_before, "(x*)(x*)(x*)(x*)(x*)(x*)(x*)(x*)(x*)(x*)(x*)a*b");

}  // namespace

int main(int argc, char** argv) {
  // Each *.nut here is a self-contained loop that any interpreter of the language can run
  // as well.
  ScriptBench::RegisterScriptFiles(QV_BENCH_STDLIB_DIR, "script/");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
