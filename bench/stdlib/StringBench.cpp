// String-library speed: format, split and regexp search driven from script
// loops (the *.nut files in this folder), plus the bare regex engine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/squirrel/squirrel.h"
#include "script/stdlib/sqstdlib.h"
#include "script/stdlib/sqstdrex.h"

namespace {

// Each *.nut here is a self-contained loop that any interpreter of the
// language can run as well; it is compiled and run in a fresh VM per iteration.
void RunScript(benchmark::State& state, const std::string& src, const std::string& name) {
  for (auto _ : state) {
    HSQUIRRELVM v = sq_open(1024);
    sq_pushroottable(v);
    sqstd_register_stringlib(v);
    sq_pop(v, 1);
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), name.c_str(), SQFalse))) {
      state.SkipWithError("compile error");
      sq_close(v);
      return;
    }
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) state.SkipWithError("runtime error");
    sq_close(v);
  }
}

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

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::directory_iterator(QV_BENCH_STDLIB_DIR))
    if (e.path().extension() == ".nut") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string name = f.stem().string();
    benchmark::RegisterBenchmark(("script/" + name).c_str(), RunScript, ss.str(), name)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
