// A chip map on Mesa's software renderer: an upright chip and a chip turned a quarter turn,
// each texel of their cuts on its own pixel, scrolled by the layer's position.
#include <gtest/gtest.h>

#include "act/document/Layer.h"
#include "act/layouts/chipmap/Map2DLayout.h"
#include "tests/act/layouts/common/PixelFixture.h"

namespace Act {
namespace {

class ChipMapPixels : public test::PixelFixture {
 protected:
  void SetUp() override {
    PixelFixture::SetUp();
    if (HasFatalFailure()) return;
    auto table = std::make_shared<ChipData>();
    auto chip = [&](int id, int left, int top) {
      ChipInfo c;
      c.chipID = id;
      c.textureID = 4;
      c.left = static_cast<int16_t>(left);
      c.top = static_cast<int16_t>(top);
      c.width = 8;
      c.height = 4;
      table->Insert(std::move(c));
    };
    chip(1, 64, 32);
    chip(2, 100, 50);
    auto sheet = std::make_shared<TextureResourceInfo>();
    sheet->resourceID = 4;
    sheet->texture = texture;
    table->textures.push_back(sheet);
    table->loadFlags.assign(1, false);
    resource_ = new ChipResource;
    resource_->stChipFile = "map.chip";
    resource_->chipData = table;
    layer_ = Layer::Create();
    layer_->AssociateResource(resource_->SelfRef());
    resource_->DetachSelf();
  }
  void TearDown() override {
    if (layer_) layer_->DetachSelf();
    layer_.reset();
    PixelFixture::TearDown();
  }

  std::vector<std::uint32_t> DrawAndRead(Map2DLayout& map) {
    return PixelFixture::DrawAndRead([&] {
      EXPECT_EQ(map.Update(), S_OK);
      EXPECT_EQ(map.Render(0, 0), S_OK);
    });
  }

  ChipResource* resource_ = nullptr;
  std::shared_ptr<Layer> layer_;
};

TEST_F(ChipMapPixels, UprightAndTurnedChipsLandOnTheirPixels) {
  Map2DLayout map;
  Map2DLayout::_ upright;
  upright.chipID = 1;
  upright.left = 2;
  upright.top = 3;
  Map2DLayout::_ turned;
  turned.chipID = 2;
  turned.left = 30;
  turned.top = 10;
  turned.rotation = 90;
  map.records = {upright, turned};
  layer_->dst_x = 1;  // the whole map moves with its layer
  ASSERT_EQ(map.SetLayer(layer_), S_OK);
  const auto px = DrawAndRead(map);
  int wrong = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      std::uint32_t expect = kBlack;
      // Upright: texel (64 + a, 32 + b) at (3 + a, 3 + b).
      if (x >= 3 && x < 11 && y >= 3 && y < 7) expect = Texel(64 + x - 3, 32 + y - 3);
      // A quarter turn clockwise about the chip's centre (4, 2): texel (100 + a, 50 + b) at
      // (31 + 4 + 2 - 1 - b, 10 + 2 - 4 + a).
      if (x >= 33 && x < 37 && y >= 8 && y < 16) expect = Texel(100 + (y - 8), 50 + (36 - x));
      if (px[std::size_t(y) * kSize + x] != expect && ++wrong <= 5)
        ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << px[std::size_t(y) * kSize + x]
                      << ", expected " << expect;
    }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace Act
