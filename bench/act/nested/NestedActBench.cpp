// Nested acts on the recording device: an outer act holding 4 nested act resources, each nested
// act showing 100 queued blits, prepared and rendered through the outer act (the nested acts
// render into their targets). Budget 1.2x BM_FourNestedPlayersDirect, the same 4 players
// prepared and rendered straight into targets of their own. The runs with no blits show what
// the nesting itself adds (the outer act's own frame).
//   nested_act_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "act/document/ActController.h"
#include "act/document/ActData.h"
#include "act/document/ActFileResource.h"
#include "act/document/ImageResource.h"
#include "act/document/Player.h"
#include "bench/act/RecordingBackEnd.h"

namespace {

using namespace host::gpu;

constexpr int kNested = 4;
constexpr int kBlits = 100;
constexpr int kSize = 256;

using ActBench::RecordingBackEnd;

struct DocDeleter {
  void operator()(Act::ActData* d) const { d->Release(); }
};

// A nested act: no layers, one image resource.
std::shared_ptr<Act::ActData> NestedDocument(int index, const Act::TextureHandle& texture) {
  std::shared_ptr<Act::ActData> doc(new Act::ActData, DocDeleter());
  doc->stName = "nested" + std::to_string(index);
  doc->screenWidth = kSize;
  doc->screenHeight = kSize;
  auto* image = new Act::ImageResource;
  image->texture = texture;
  image->resourceID = 1;
  doc->resources.push_back(image->SelfRef());
  return doc;
}

// Queues the blits of one frame into a staged player showing its first resource.
void Queue(Act::Player& player, int blits) {
  Act::Resource* image = player.GetWorkingData()->resources[0].get();
  for (int i = 0; i < blits; ++i) player.BitBlt((i * 37) % 224, (i * 53) % 224, 32, 32, image, 0, 0, 1, 1.0f);
}

void BM_FourNestedPlayersDirect(benchmark::State& state) {
  RecordingBackEnd back;
  if (!back.Open()) return state.SkipWithError("no device");
  const Act::TextureHandle texture = back.Texture();
  HSQUIRRELVM vm = sq_open(1024);
  {
    std::vector<std::shared_ptr<Act::ActData>> docs;
    std::vector<std::unique_ptr<Act::ActController>> controllers;
    std::vector<std::unique_ptr<Act::Player>> players;
    std::vector<std::shared_ptr<Act::Resource>> targets;
    for (int i = 0; i < kNested; ++i) {
      docs.push_back(NestedDocument(i, texture));
      controllers.push_back(std::make_unique<Act::ActController>(docs.back().get()));
      players.push_back(controllers.back()->CreatePlayer(nullptr));
      Act::Player& p = *players.back();
      p.AttachVM(vm, nullptr, false);
      p.BeginStage(0);
      auto* target = new Act::RenderTarget;
      target->CreateBuffer(kSize, kSize, 21);
      targets.push_back(target->SelfRef());
      p.SetRenderTarget(std::static_pointer_cast<Act::RenderTarget>(targets.back()));
      Queue(p, int(state.range(0)));
      p.Update();
    }
    for (auto _ : state) {
      for (auto& p : players) p->PrepareRender();
      for (auto& p : players) p->Render(0, 0);
      back.device->Flush();
    }
    players.clear();
    for (auto& t : targets) t->DetachSelf();
  }
  sq_close(vm);
  state.SetItemsProcessed(state.iterations() * kNested * state.range(0));
}

void BM_FourNestedActsThroughOuterAct(benchmark::State& state) {
  RecordingBackEnd back;
  if (!back.Open()) return state.SkipWithError("no device");
  const Act::TextureHandle texture = back.Texture();
  HSQUIRRELVM vm = sq_open(1024);
  {
    std::unique_ptr<Act::ActData, DocDeleter> outer(new Act::ActData);
    outer->stName = "outer";
    for (int i = 0; i < kNested; ++i) {
      auto* nest = new Act::ActFileResource;
      nest->resourceID = i + 1;
      Act::ActFileResourceInfo& info = nest->actInfo;
      info.actData = NestedDocument(i, texture);
      info.controller = std::make_shared<Act::ActController>(info.actData.get());
      info.player = info.controller->CreatePlayer(nullptr);
      nest->CreateBuffer(kSize, kSize, 21);
      outer->resources.push_back(nest->SelfRef());
    }
    Act::ActController controller(outer.get());
    std::unique_ptr<Act::Player> player = controller.CreatePlayer(nullptr);
    player->AttachVM(vm, nullptr, false);
    player->BeginStage(0);
    int nested = 0;
    for (auto& r : player->GetWorkingData()->resources)
      if (Act::Player* p = static_cast<Act::ActFileResource&>(*r).GetPlayer(); p && p->IsStaged()) {
        Queue(*p, int(state.range(0)));
        ++nested;
      }
    player->Update();
    for (auto _ : state) {
      player->PrepareRender();
      player->Render(0, 0);
      back.device->Flush();
    }
    state.counters["nested"] = nested;
    player.reset();
  }
  sq_close(vm);
  state.SetItemsProcessed(state.iterations() * kNested * state.range(0));
}

}  // namespace

// Blits per nested act: the budgeted case, and none (what the nesting itself costs).
BENCHMARK(BM_FourNestedPlayersDirect)->Arg(kBlits)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FourNestedActsThroughOuterAct)->Arg(kBlits)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
