#pragma once
// Benchmarks made of script files: each *.nut file in a folder is compiled and run in a fresh
// VM per iteration, with the string and math libraries registered as they are for game scripts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/squirrel/squirrel.h"
#include "script/stdlib/sqstdlib.h"

namespace ScriptBench {

inline void RunScript(benchmark::State& state, const std::string& src, const std::string& name) {
  for (auto _ : state) {
    HSQUIRRELVM v = sq_open(1024);
    sq_pushroottable(v);
    sqstd_register_stringlib(v);
    sqstd_register_mathlib(v);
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

// One benchmark per *.nut file in dir, in name order, named prefix + the file's stem (in ms).
inline void RegisterScriptFiles(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".nut") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string name = f.stem().string();
    benchmark::RegisterBenchmark((prefix + name).c_str(), RunScript, ss.str(), name)->Unit(benchmark::kMillisecond);
  }
}

}  // namespace ScriptBench
