// The tile-map layout's per-frame costs on a 256 x 256 map:
// - UpdateObjects with nothing moving, against transforming the 65,536 tile sprites alone
//   (goal: within twice that);
// - Render of the big map, whose quads mostly lie off the target, against a 40 x 40 map that
//   fills the same screen (goal: within 1.5 times that).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "act/binding/MemoryFileIO.h"
#include "act/document/Layer.h"
#include "platform/graphics/device/Resources.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "tests/act/layouts/RecordingActGraphics.h"
#include "tests/tilemap/TmxWriter.h"
#include "tilemap/MapTMXLayout.h"

namespace {

using namespace ActEx::test;

struct Scene {
  ActEx::TMXFileResource* tmx = nullptr;
  std::shared_ptr<Act::Layer> layer;
  std::shared_ptr<ActEx::MapTMXLayout> layout;

  // With a texture the tiles are cut from it as LoadTexture cuts them; without, their corners
  // stay at the origin (the refresh costs the same).
  explicit Scene(int side, const Act::TextureHandle& texture = Act::TextureHandle()) {
    TmxMap map;
    map.width = side;
    map.height = side;
    TmxLayer layer0;
    layer0.cells.assign(static_cast<size_t>(side) * side, 0);
    for (size_t i = 0; i < layer0.cells.size(); ++i) layer0.cells[i] = static_cast<uint32_t>(i % 16 + 1);
    map.layers = {layer0};
    TmxWriteOptions options;
    options.encoding = TmxEncoding::Base64Zlib;
    const std::string text = WriteTmx(map, options);
    tmx = new ActEx::TMXFileResource;
    Act::MemoryFileIO io(std::vector<uint8_t>(text.begin(), text.end()));
    tmx->Load(&io, 0);
    tmx->LoadTexture("/nonexistent");
    if (texture.HasTexture())
      for (auto& ts : tmx->tilesets)
        for (size_t i = 0; i < ts.sprites.size(); ++i) {
          Act::Sprite& sprite = ts.sprites[i];
          sprite.SetTexture(texture, float(i % 4) * 32, float(i / 4) * 16, 32, 16);
          sprite.ResetTransform();
          sprite.Translate(-16, -16, 0);
        }
    layer = Act::Layer::Create();
    layer->AssociateResource(tmx->SelfRef());
    layout = std::make_shared<ActEx::MapTMXLayout>();
    layout->SetLayer(layer);
  }
  ~Scene() {
    layout.reset();
    layer->DetachSelf();
    tmx->DetachSelf();
  }
};

void UpdateObjectsStill(benchmark::State& state) {
  Scene scene(256);
  for (auto _ : state) benchmark::DoNotOptimize(scene.layout->UpdateObjects(0, 0));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(scene.layout->entries.entries.size()));
}

void TransformSpritesAlone(benchmark::State& state) {
  Scene scene(256);
  std::vector<Act::Sprite> sprites;
  for (const ActEx::LayoutInfo* e : scene.layout->entries.drawOrder)
    sprites.push_back(static_cast<ActEx::MapTMX_ActSpriteRender&>(*e->object).tileSprite);
  for (auto _ : state)
    for (Act::Sprite& s : sprites) s.Transform(0, 0, 0);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sprites.size()));
}

void Render(benchmark::State& state, int side) {
  QV4::InstallResourceFactory();
  Act::test::RecordingActGraphics device(640, 480);
  QV4::SetResourceFactoryMaker(nullptr);
  Scene scene(side, device.MakeTexture(128, 64));
  scene.layout->Update();
  for (auto _ : state) {
    scene.layout->Render(320, 0);
    state.PauseTiming();
    device.Log();  // let the device replay what was recorded
    device.ClearLog();
    state.ResumeTiming();
  }
}

BENCHMARK(UpdateObjectsStill)->Unit(benchmark::kMillisecond);
BENCHMARK(TransformSpritesAlone)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Render, map_256, 256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Render, screen_40, 40)->Unit(benchmark::kMillisecond);

}  // namespace
