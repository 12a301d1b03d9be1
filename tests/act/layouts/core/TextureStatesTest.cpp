// The texture state block: what it sets around one draw, and the order in which
// it puts things back.
#include "act/layouts/core/TextureStates.h"
#include "tests/act/layouts/RecordingActGraphics.h"

#include <gtest/gtest.h>

namespace Act {
namespace {

using test::GraphicsCallLog;
using test::RecordingActGraphics;

// The block turns depth off, saves the three blend states, enables alpha blending, then saves and
// sets the three stage-0 filters before SetBlend and binding the texture. After the draw it
// unbinds first, then restores the states in the order they were saved.
TEST(TextureStates, CallsComeInTheirOrder) {
  RecordingActGraphics device;
  ASSERT_TRUE(device.Ok());
  GraphicsCallLog log(device.Graphics());
  TextureHandle texture = device.MakeTexture(4, 4);
  const std::uint32_t before19 = device.Graphics().GetRenderState(kRsSrcBlend);
  const std::uint32_t before27 = device.Graphics().GetRenderState(kRsAlphaBlendEnable);

  // Texture filter 1 and blend 2 are passed; 0x144 appears in the log as its decimal 324.
  DrawWithTextureStates(log, texture, 1, 2, [&] { log.DrawPrimitiveUP(5, 2, nullptr, 28, 0x144); });

  // States 19 and 27 are compared with the values read before the block. The others are compared
  // with what the device holds afterwards, which the next test shows equal the values set before.
  const std::vector<std::string> expect = {
      "SetDepth 0 0",
      "GetRenderState 19",
      "GetRenderState 20",
      "GetRenderState 171",
      "SetRenderState 27 1",
      "GetSamplerState 0 5",
      "GetSamplerState 0 6",
      "GetSamplerState 0 7",
      "SetSamplerState 0 5 2",
      "SetSamplerState 0 6 2",
      "SetSamplerState 0 7 2",
      "SetBlend 2",
      "SetTexture 0 tex",
      "DrawPrimitiveUP 5 2 28 324",
      "SetTexture 0 none",
      "SetRenderState 19 " + std::to_string(before19),
      "SetRenderState 20 " + std::to_string(device.Graphics().GetRenderState(kRsDestBlend)),
      "SetRenderState 171 " + std::to_string(device.Graphics().GetRenderState(kRsBlendOp)),
      "SetRenderState 27 " + std::to_string(before27),
      "SetSamplerState 0 5 " + std::to_string(device.Graphics().GetSamplerState(0, kSampMagFilter)),
      "SetSamplerState 0 6 " + std::to_string(device.Graphics().GetSamplerState(0, kSampMinFilter)),
      "SetSamplerState 0 7 " + std::to_string(device.Graphics().GetSamplerState(0, kSampMipFilter)),
  };
  EXPECT_EQ(log.calls, expect);
}

// Only textureFilter 1 selects linear filtering; 0, 2 and -1 all fall back to point.
TEST(TextureStates, FilterAndBlendHoldDuringTheDrawAndAreRestoredAfter) {
  RecordingActGraphics device;
  ASSERT_TRUE(device.Ok());
  IGraphics& g = device.Graphics();
  struct Case {
    int textureFilter;
    std::uint32_t filter;
  } cases[] = {{1, kFilterLinear}, {0, kFilterPoint}, {2, kFilterPoint}, {-1, kFilterPoint}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.textureFilter);
    // Unusual values before the block, so that restoring is seen.
    g.SetDepth(true, true);
    g.SetRenderState(kRsSrcBlend, 9);
    g.SetRenderState(kRsDestBlend, 4);
    g.SetRenderState(kRsBlendOp, 3);
    g.SetRenderState(kRsAlphaBlendEnable, 0);
    g.SetSamplerState(0, kSampMagFilter, 3);
    g.SetSamplerState(0, kSampMinFilter, 3);
    g.SetSamplerState(0, kSampMipFilter, 0);
    TextureHandle texture = device.MakeTexture(4, 4);
    bool drew = false;
    DrawWithTextureStates(g, texture, c.textureFilter, 1, [&] {
      drew = true;
      EXPECT_EQ(g.GetRenderState(7), 0u);  // depth test off
      EXPECT_EQ(g.GetRenderState(kRsAlphaBlendEnable), 1u);
      EXPECT_EQ(g.GetRenderState(kRsSrcBlend), 5u);  // blend 1: source alpha, inverse source alpha
      EXPECT_EQ(g.GetRenderState(kRsDestBlend), 6u);
      for (std::uint32_t type : {kSampMagFilter, kSampMinFilter, kSampMipFilter})
        EXPECT_EQ(g.GetSamplerState(0, type), c.filter) << type;
      // During the draw, stage 0 holds the handle's texture; after the block it is null again.
      EXPECT_EQ(device.Device().GetTexture(0), texture.Get().Texture());
    });
    EXPECT_TRUE(drew);
    EXPECT_EQ(g.GetRenderState(kRsSrcBlend), 9u);
    EXPECT_EQ(g.GetRenderState(kRsDestBlend), 4u);
    EXPECT_EQ(g.GetRenderState(kRsBlendOp), 3u);
    EXPECT_EQ(g.GetRenderState(kRsAlphaBlendEnable), 0u);
    EXPECT_EQ(g.GetSamplerState(0, kSampMagFilter), 3u);
    EXPECT_EQ(g.GetSamplerState(0, kSampMinFilter), 3u);
    EXPECT_EQ(g.GetSamplerState(0, kSampMipFilter), 0u);
    EXPECT_EQ(g.GetRenderState(7), 0u);  // depth is left off
    EXPECT_EQ(device.Device().GetTexture(0), nullptr);
  }
}

}  // namespace
}  // namespace Act
