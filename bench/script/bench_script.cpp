// One benchmark per script in this folder: compile and run it in a fresh VM
// with the string and math libraries registered.
#include <benchmark/benchmark.h>

#include "bench/script/ScriptFileBench.h"

int main(int argc, char** argv) {
  ScriptBench::RegisterScriptFiles(QV_BENCH_SCRIPT_DIR, "");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
