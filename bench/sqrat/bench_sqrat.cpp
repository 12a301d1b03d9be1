// A bound member call from a script should cost no more than twice a call of
// a script function doing the same work. Each benchmark runs one loop of
// kCalls calls inside the VM; compare the pairs' times.
#include <benchmark/benchmark.h>

#include <string>

#include "script/sqrat/sqrat.h"

namespace {

constexpr int kCalls = 100000;

struct Counter {
  int value = 0;
  int Add(int n) { return value += n; }
  float x = 1.5f;
};

class Vm {
 public:
  Vm() : v_(sq_open(1024)) {
    Sqrat::Class<Counter> cls(v_, "Counter");
    cls.Func("Add", &Counter::Add).Var("x", &Counter::x);
    Sqrat::RootTable(v_).Bind("Counter", cls);
    Run("class ScriptCounter { value = 0; x = 1.5; function Add(n) { value += n; return value; } }"
        "::native <- Counter(); ::script <- ScriptCounter();");
  }
  ~Vm() { sq_close(v_); }

  // Compiles a loop of kCalls iterations around body (with `o` bound).
  Sqrat::Script Loop(const std::string& object, const std::string& body) {
    Sqrat::Script s(v_);
    s.CompileString("local o = ::" + object + "; local r = 0; for (local i = 0; i < " + std::to_string(kCalls) +
                        "; ++i) { " + body + " } return r;",
                    "bench");
    return s;
  }
  void Run(const std::string& src) {
    Sqrat::Script s(v_);
    s.CompileString(src, "setup");
    s.Run();
  }

 private:
  HSQUIRRELVM v_;
};

void RunLoop(benchmark::State& state, const char* object, const char* body) {
  Vm vm;
  Sqrat::Script loop = vm.Loop(object, body);
  for (auto _ : state) loop.Run();
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void ScriptMethodCall(benchmark::State& state) { RunLoop(state, "script", "r = o.Add(1);"); }
void BoundMethodCall(benchmark::State& state) { RunLoop(state, "native", "r = o.Add(1);"); }
void ScriptFieldRead(benchmark::State& state) { RunLoop(state, "script", "r = o.x;"); }
void BoundVarRead(benchmark::State& state) { RunLoop(state, "native", "r = o.x;"); }
void BoundVarWrite(benchmark::State& state) { RunLoop(state, "native", "o.x = 2.5;"); }

void ScriptInstanceNew(benchmark::State& state) { RunLoop(state, "script", "r = ScriptCounter();"); }
void BoundInstanceNew(benchmark::State& state) { RunLoop(state, "native", "r = Counter();"); }

BENCHMARK(ScriptMethodCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BoundMethodCall)->Unit(benchmark::kMillisecond);
BENCHMARK(ScriptFieldRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BoundVarRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BoundVarWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(ScriptInstanceNew)->Unit(benchmark::kMillisecond);
BENCHMARK(BoundInstanceNew)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
