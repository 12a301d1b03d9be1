// String-library speed: format, split and regexp search, each driven from a
// script loop as the game's scripts use them, plus the bare regex engine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "script/squirrel/squirrel.h"
#include "script/stdlib/sqstdlib.h"
#include "script/stdlib/sqstdrex.h"

namespace {

class ScriptLoop {
 public:
  explicit ScriptLoop(const char* src) {
    v_ = sq_open(1024);
    sq_pushroottable(v_);
    sqstd_register_stringlib(v_);
    sq_pop(v_, 1);
    ok_ = SQ_SUCCEEDED(sq_compilebuffer(v_, src, (SQInteger)strlen(src), "bench", SQFalse));
  }
  ~ScriptLoop() { sq_close(v_); }
  bool Run() {
    sq_push(v_, -1);
    sq_pushroottable(v_);
    bool ok = SQ_SUCCEEDED(sq_call(v_, 1, SQFalse, SQFalse));
    sq_pop(v_, 1);
    return ok;
  }
  bool ok() const { return ok_; }

 private:
  HSQUIRRELVM v_;
  bool ok_;
};

void RunLoop(benchmark::State& state, const char* src) {
  ScriptLoop loop(src);
  if (!loop.ok()) {
    state.SkipWithError("compile failed");
    return;
  }
  for (auto _ : state)
    if (!loop.Run()) state.SkipWithError("run failed");
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_Format(benchmark::State& state) {
  RunLoop(state, R"SQ(
    for (local i = 0; i < 1000; ++i) format("%s %d 0x%08X %.3f [%-10s]", "item", i, i * 7919, i * 0.5, "name");
  )SQ");
}
BENCHMARK(BM_Format);

void BM_Split(benchmark::State& state) {
  RunLoop(state, R"SQ(
    local line = "alpha,beta;gamma delta,epsilon;zeta eta,theta;iota kappa";
    for (local i = 0; i < 1000; ++i) split(line, ",; ");
  )SQ");
}
BENCHMARK(BM_Split);

void BM_RegexpSearch(benchmark::State& state) {
  RunLoop(state, R"SQ(
    local re = regexp(@"(\d+)\.(\d+)");
    local text = "the quick brown fox jumps over the lazy dog, version 12.345 released";
    for (local i = 0; i < 1000; ++i) re.search(text);
  )SQ");
}
BENCHMARK(BM_RegexpSearch);

void BM_RegexpCapture(benchmark::State& state) {
  RunLoop(state, R"SQ(
    local re = regexp(@"(\w+)=(\w+)");
    local text = "; comment line then key_name=some_value";
    for (local i = 0; i < 1000; ++i) re.capture(text);
  )SQ");
}
BENCHMARK(BM_RegexpCapture);

// The engine alone over a long text, literal-led and class-led patterns.
void BM_RegexEngine(benchmark::State& state, const char* pattern) {
  std::string text(16384, 'x');
  text += "abc123def";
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
BENCHMARK_CAPTURE(BM_RegexEngine, literal_first, "abc\\d+");
BENCHMARK_CAPTURE(BM_RegexEngine, class_first, "[a-c]+\\d+");

}  // namespace

BENCHMARK_MAIN();
