// One benchmark per script in this folder: compile and run it in a fresh VM
// with the string library registered.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/squirrel/squirrel.h"
#include "script/stdlib/sqstdlib.h"

namespace {

void RunScript(benchmark::State& state, const std::string& src, const std::string& name) {
  for (auto _ : state) {
    HSQUIRRELVM v = sq_open(1024);
    // The string library (format, split...) is there as it is for game scripts.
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::directory_iterator(QV_BENCH_SCRIPT_DIR))
    if (e.path().extension() == ".nut") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string name = f.stem().string();
    benchmark::RegisterBenchmark(name.c_str(), RunScript, ss.str(), name)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
