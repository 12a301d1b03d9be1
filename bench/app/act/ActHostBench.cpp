// One frame of the act host (Update, PrepareRender, Render) over 64 live acts,
// against calling the same acts' players directly. The host's list walking,
// clear checks and drop checks should cost little next to the players.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <unistd.h>

#include "app/act/ScriptAPI.h"
#include "script/stdlib/sqstdlib.h"
#include "tools/qvact/ActText.h"

namespace {

constexpr int kActs = 64;

const char* kAct = R"(act stName=bench resolutionMs=16
global <<END
function OnCreate() { frames <- 0; }
END
)";

// A VM with kActs acts attached to tables of their own, staged, each held once
// more by the bench (as a script variable would hold it).
struct Acts {
  Acts() {
    vm = sq_open(1024);
    sq_setprintfunc(vm, nullptr, nullptr);
    Act::Player::RegisterScriptClass(vm);
    std::vector<uint8_t> bytes;
    std::string error;
    qvact::BuildAct(kAct, "", bytes, error);
    path = (std::filesystem::temp_directory_path() / ("qv_act_host_bench_" + std::to_string(::getpid()) + ".act"))
               .string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    for (int i = 0; i < kActs; ++i) {
      auto holder = std::make_shared<Act::ActHolder>();
      holder->GetData()->LoadFile(path.c_str(), false);
      holder->GetData()->LoadResources(nullptr);
      holder->SetPlayer(holder->GetController()->CreatePlayer(vm));
      Sqrat::Table table(vm);
      holder->GetPlayer()->AttachVM(vm, &table, false);
      holder->GetPlayer()->BeginStage(0);
      holder->SetActTable(table);
      holds.push_back(table);  // counted as a script's hold: made after attaching
      holders.push_back(holder);
    }
  }
  ~Acts() {
    holds.clear();
    holders.clear();
    sq_close(vm);
    std::filesystem::remove(path);
  }
  HSQUIRRELVM vm;
  std::string path;
  std::vector<std::shared_ptr<Act::ActHolder>> holders;
  std::vector<Sqrat::Object> holds;
};

void BM_HostFrame(benchmark::State& state) {
  Acts acts;
  {
    auto host = std::make_unique<Act::ScriptAPI>();
    host->Register(acts.vm, "libact");
    for (auto& holder : acts.holders) host->AddAct(holder);
    host->Update();
    if (host->LiveActCount() != kActs) state.SkipWithError("acts were dropped");
    for (auto _ : state) {
      host->Update();
      host->PrepareRender();
      host->Render(0, 0);
    }
    host->ClearActs();
  }
}
BENCHMARK(BM_HostFrame);

void BM_DirectFrame(benchmark::State& state) {
  Acts acts;
  for (auto _ : state) {
    for (auto& holder : acts.holders) holder->GetPlayer()->Update();
    for (auto& holder : acts.holders) holder->PrepareRenderPlayer();
    for (auto& holder : acts.holders) holder->RenderPlayer(0, 0);
  }
}
BENCHMARK(BM_DirectFrame);

// The part of the host's frame the direct calls leave out: asking each player
// whether a script still holds its act.
void BM_LeakChecks(benchmark::State& state) {
  Acts acts;
  for (auto _ : state) {
    int held = 0;
    for (auto& holder : acts.holders) held += holder->IsHeldByScript();
    benchmark::DoNotOptimize(held);
  }
}
BENCHMARK(BM_LeakChecks);

}  // namespace

BENCHMARK_MAIN();
