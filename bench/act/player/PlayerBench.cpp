// Staging and updating acts.
// Goals: BM_BeginStage500 (stage and unstage a 500-layer act with empty scripts) within 3x
// BM_Clone500 (cloning and deleting its document alone); BM_UpdateTenActs (Update of 10 staged
// 100-layer acts whose layers have one-line Update functions) within 1.3x BM_CallUpdatesDirectly
// (the same Update functions called straight from the VM).

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "act/document/ActController.h"
#include "act/document/Player.h"

namespace {

// Releases each document through its own Release call instead of delete, so DocPtr frees a
// document when it leaves scope.
struct DocDeleter {
  void operator()(Act::ActData* d) const { d->Release(); }
};
using DocPtr = std::unique_ptr<Act::ActData, DocDeleter>;

// A tree of `layers` layers (each under layer (i - 1) / 4) with one key frame each.
DocPtr MakeAct(const std::string& name, int layers, const std::string& layerScript) {
  Act::RegisterDocumentClasses();
  DocPtr doc(new Act::ActData);
  doc->stName = name;
  for (int i = 0; i < layers; ++i) {
    std::shared_ptr<Act::Layer> layer = Act::Layer::Create();
    layer->layerID = i + 1;
    layer->stName = "layer" + std::to_string(i);
    auto* key = new Act::KeyFrame;
    key->activeLength = 30;
    layer->keyFrames.emplace_back(key);
    if (!layerScript.empty()) layer->script.SetSource(layerScript.data(), static_cast<int>(layerScript.size()));
    doc->layers.push_back(layer);
  }
  // Parents are set only after every layer is in the list, so layer i can point back to layer (i -
  // 1) / 4. For example, layers 1 to 4 go under layer 0 and layers 5 to 8 go under layer 1.
  // RebuildLayerOrder then runs once over the finished tree.
  Act::ActController controller(doc.get());
  for (int i = 1; i < layers; ++i)
    Act::LayerRef(doc->layers[size_t(i)].get()).SetParent(doc->layers[size_t((i - 1) / 4)]);
  controller.RebuildLayerOrder();
  return doc;
}

void BM_Clone500(benchmark::State& state) {
  DocPtr doc = MakeAct("a", 500, "");
  for (auto _ : state) {
    // The copy dies at the end of each iteration, so every iteration times one Clone and one
    // Release.
    DocPtr copy(doc->Clone());
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_Clone500)->Unit(benchmark::kMicrosecond);

void BM_BeginStage500(benchmark::State& state) {
  DocPtr doc = MakeAct("a", 500, "");
  // The inner block destroys the table, player and controller before sq_close, because the table
  // lives in this VM.
  HSQUIRRELVM vm = sq_open(1024);
  {
    Act::ActController controller(doc.get());
    Act::Player player(&controller);
    Sqrat::Table table(vm);
    player.Attach(table, false);
    for (auto _ : state) {
      // Each iteration times one BeginStage and EndStage pair on the same player. A failed stage
      // marks the run as an error.
      if (player.BeginStage(0) != Act::S_OK) state.SkipWithError("BeginStage failed");
      player.EndStage();
    }
  }
  sq_close(vm);
}
BENCHMARK(BM_BeginStage500)->Unit(benchmark::kMicrosecond);

constexpr const char* kUpdateScript = "n <- 0; function Update() { n++; }";

// The destructor clears the players first, then the tables, controllers and documents, and closes
// the VM last.
struct TenActs {
  HSQUIRRELVM vm = sq_open(1024);
  std::vector<DocPtr> docs;
  std::vector<std::unique_ptr<Act::ActController>> controllers;
  std::vector<std::unique_ptr<Act::Player>> players;
  std::vector<Sqrat::Table> tables;

  TenActs() {
    for (int a = 0; a < 10; ++a) {
      docs.push_back(MakeAct("act" + std::to_string(a), 100, kUpdateScript));
      // The global script gets the same Update, so each act has 101 Update functions.
      docs.back()->globalScript.SetSource(kUpdateScript, static_cast<int>(std::strlen(kUpdateScript)));
      controllers.push_back(std::make_unique<Act::ActController>(docs.back().get()));
      players.push_back(std::make_unique<Act::Player>(controllers.back().get()));
      tables.emplace_back(vm);
      players.back()->Attach(tables.back(), false);
      players.back()->BeginStage(0);
    }
  }
  ~TenActs() {
    players.clear();
    tables.clear();
    controllers.clear();
    docs.clear();
    sq_close(vm);
  }
};

void BM_UpdateTenActs(benchmark::State& state) {
  TenActs acts;
  for (auto _ : state)
    for (auto& player : acts.players) player->Update();
}
BENCHMARK(BM_UpdateTenActs)->Unit(benchmark::kMicrosecond);

void BM_CallUpdatesDirectly(benchmark::State& state) {
  TenActs acts;
  // The same functions with the same environments: each global table and layer script table.
  std::vector<std::pair<HSQOBJECT, HSQOBJECT>> calls;
  // Holds both the environment and the function objects so the raw HSQOBJECT handles in calls stay
  // valid.
  std::vector<Sqrat::Object> keep;
  auto add = [&](const Sqrat::Object& env) {
    Sqrat::Object fn = env.GetSlot("Update");
    calls.emplace_back(fn.GetObject(), env.GetObject());
    keep.push_back(env);
    keep.push_back(fn);
  };
  for (size_t a = 0; a < acts.players.size(); ++a) {
    // Each act's global environment is the "global" slot of its attached table.
    add(acts.tables[a].GetSlot("global"));
    for (const auto& layer : acts.players[a]->GetWorkingData()->layers) add(*layer->GetScriptTable());
  }
  HSQUIRRELVM vm = acts.vm;
  for (auto _ : state) {
    for (const auto& [fn, env] : calls) {
      // The stack top is saved here and restored after each call. This drops the function, its
      // environment and anything sq_call leaves behind, so the stack stays the same size from call
      // to call.
      const SQInteger top = sq_gettop(vm);
      sq_pushobject(vm, fn);
      sq_pushobject(vm, env);
      // One argument, the environment, is passed as this. No return value is pushed, and errors
      // are raised.
      sq_call(vm, 1, SQFalse, SQTrue);
      sq_settop(vm, top);
    }
  }
}
BENCHMARK(BM_CallUpdatesDirectly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
