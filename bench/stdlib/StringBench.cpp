// String-library speed: format, split and regexp search driven from script
// loops (the *.nut files in this folder), plus the bare regex engine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/script/ScriptFileBench.h"
#include "script/stdlib/sqstdrex.h"

namespace {

// Per iteration, one search of `pattern` over `text`, or with `on` every match
// in it, each search starting at the last match's end.
void Search(benchmark::State& state, const char* pattern, const std::string& text, bool on = false) {
  sqstd::Regex re;
  std::string err;
  if (!re.Compile(pattern, strlen(pattern), err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  std::vector<int32_t> caps;
  for (auto _ : state) {
    int64_t found = 0;
    for (size_t from = 0; re.Exec(text.data(), text.size(), from, false, caps);) {
      ++found;
      if (!on) break;
      from = std::max((size_t)caps[1], from + 1);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}

// The engine alone over a long text, literal-led and class-led patterns.
void BM_RegexEngine(benchmark::State& state, const char* pattern) {
  Search(state, pattern, std::string(16384, 'x') + "abc123def");
}
BENCHMARK_CAPTURE(BM_RegexEngine, literal_first, "abc\\d+");
BENCHMARK_CAPTURE(BM_RegexEngine, class_first, "[a-c]+\\d+");

// A 1 MB run that a repetition crosses from every start without a match: each
// start after the first must find where the tail ends without walking it.
void BM_RegexLongRun(benchmark::State& state, const char* pattern) {
  Search(state, pattern, std::string(size_t(1) << 20, 'a'));
}
BENCHMARK_CAPTURE(BM_RegexLongRun, star_then_letter, "a*b");
BENCHMARK_CAPTURE(BM_RegexLongRun, groups_before, "(x*)(x*)(x*)(x*)(x*)(x*)(x*)(x*)(x*)(x*)(x*)a*b");

// Every match in a subject found by searching on from the last one's end, as
// a script walks the fields of a long text. A search costs what it walks from
// its start, so the rate holds from 1 MB to 16 MB.
void BM_RegexSearchOn(benchmark::State& state, const char* pattern, const char* unit) {
  std::string text;
  while (text.size() < (size_t)state.range(0)) text += unit;
  Search(state, pattern, text, true);
}
BENCHMARK_CAPTURE(BM_RegexSearchOn, captures, "(\\w+)\\s*(\\w*)", "key  value other ")
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond);
// Two hundred unbounded repetitions, each a row of remembered tails.
const std::string kManyAlternatives = [] {
  std::string p = "\\w+";
  for (int i = 0; i < 200; ++i) p += "|q" + std::to_string(i) + "\\w*";
  return p;
}();
BENCHMARK_CAPTURE(BM_RegexSearchOn, alternatives, kManyAlternatives.c_str(), "abc def gh ")
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

// One match over a 1 MB subject with its groups reported: the groups are
// walked along the match alone, so this is linear in what the match covers.
void BM_RegexCapture(benchmark::State& state, const char* pattern, const char* head, const char* unit,
                     const char* tail) {
  std::string text = head;
  while (text.size() < (size_t(1) << 20)) text += unit;
  Search(state, pattern, text + tail);
}
BENCHMARK_CAPTURE(BM_RegexCapture, nested_alternatives, "(?:(?:a|(b))*c|a)*", "", "a", "b")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegexCapture, unterminated_string, "(?:\"((?:[^\"\\\\]|\\\\(.))*)\"|.)*", "\"", "\\\"", "")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegexCapture, optional_group_star, "(?:b|(a))*", "", "b", "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(
    BM_RegexCapture, nested_stars,
    "(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*(a*b))))))))))"
    "))))))))))))))))))))",
    "", "a", "b")
    ->Unit(benchmark::kMillisecond);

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
