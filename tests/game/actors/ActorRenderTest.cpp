// Render layers and the test render command, run by the renderer's queue on
// the recording device: what is drawn, in which order, under which states.
#include "game/render/Manager.h"
#include "platform/host/gpu/RecordingBackend.h"
#include "tests/game/actors/ActorFixture.h"

namespace Corvel::test {
namespace {

using Event = host::gpu::RecordingBackend::Event;

class ActorRender : public ActorVM {
 protected:
  ActorRender() {
    system_->CreateRenderer(Sqrat::RootTable(v_), graphics_);
    device_ = graphics_->GetDevice()->GetDevice9();
    Scene();
  }

  host::gpu::RecordingBackend& Recording() { return static_cast<host::gpu::RecordingBackend&>(device_->GetBackend()); }
  // The sampler-0 filter each draw ran under (actors are told apart by theirs).
  std::vector<std::uint32_t> DrawFilters() {
    device_->Finish();
    std::vector<std::uint32_t> out;
    for (const auto& e : Recording().events)
      if (e.type == Event::Type::Draw) out.push_back(e.state.values.sampler[0][host::gpu::SAMP_MAGFILTER]);
    Recording().events.clear();
    return out;
  }
  void RenderFrame() { system_->Render(false, false); }
  std::uint32_t Filter() const { return device_->GetSamplerState(0, host::gpu::SAMP_MAGFILTER); }
  std::uint32_t SrcBlend() const { return device_->GetRenderState(host::gpu::RS_SRCBLEND); }

  std::shared_ptr<host::gpu::Device> device_;
};

TEST_F(ActorRender, LayersDrawTheirPriorityInOrderAndRestoreStates) {
  ASSERT_EQ(Make("a", 100, 100, 0, "priority = 2; filter = 12;"), "");
  ASSERT_EQ(Make("b", 200, 100, 0, "priority = 1; filter = 11;"), "");
  ASSERT_EQ(Make("c", 300, 100, 0, "priority = 2; filter = 13;"), "");
  ASSERT_EQ(Make("hidden", 400, 100, 0, "priority = 2; filter = 14; isVisible = false; vx = 1;"), "");
  ASSERT_EQ(Make("off", 500, 100, 0, "priority = 5; filter = 15;"), "");
  ASSERT_EQ(Run("l1 <- g.CreateRenderLayer(1); l2 <- g.CreateRenderLayer(2); l3 <- g.CreateRenderLayer(3);"
                "__renderqueue.Push(l1); __renderqueue.Push(l2); __renderqueue.Push(l3);"),
            "");
  ASSERT_TRUE(Eval<bool>("l1 != null && l2 != null"));
  Frames(2);
  RenderFrame();
  DrawFilters();
  const std::uint32_t filter = Filter(), blend = SrcBlend();
  RenderFrame();
  // Priority 1, then 2 in list order; hidden and priority 5 not drawn; the
  // empty layer 3 draws nothing.
  EXPECT_EQ(DrawFilters(), (std::vector<std::uint32_t>{11, 12, 13}));
  EXPECT_EQ(Filter(), filter);
  EXPECT_EQ(SrcBlend(), blend);
  // The hidden actor still moves; its controller got no new world matrix.
  EXPECT_FLOAT_EQ(Eval<float>("hidden.x"), 402.0f);

  // The group gone: its layers are gone from the queue, and pushing a
  // layer instance that outlived them adds nothing.
  Run("m = null; g = null; a = null; b = null; c = null; hidden = null; off = null;");
  RenderFrame();
  EXPECT_TRUE(DrawFilters().empty());
  EXPECT_EQ(Run("__renderqueue.Push(l1);"), "");
  RenderFrame();
  EXPECT_TRUE(DrawFilters().empty());
}

TEST_F(ActorRender, TestRenderCommandKeepsOneControllerAtATime) {
  ASSERT_EQ(Run("c1 <- m.CreateAnimationController2D(); c1.SetMotion(0, 0); c1.filter = 21;"
                "c2 <- m.CreateAnimationController2D(); c2.SetMotion(0, 0); c2.filter = 22;"
                "t1 <- ::corvel.CreateTestRenderCommand(c1); __renderqueue.Push(t1);"),
            "");
  EXPECT_TRUE(Eval<bool>("::corvel.CreateTestRenderCommand(42) == null"));
  RenderFrame();
  EXPECT_EQ(DrawFilters(), (std::vector<std::uint32_t>{21}));
  ASSERT_EQ(Run("t2 <- ::corvel.CreateTestRenderCommand(c2); __renderqueue.Push(t2);"), "");
  RenderFrame();
  EXPECT_EQ(DrawFilters(), (std::vector<std::uint32_t>{22}));  // the first was released
  // Kept until the system shuts down, even with no script holding anything.
  Run("c1 = null; c2 = null; t1 = null; t2 = null; m = null;");
  ASSERT_NE(Actor2DManager::GetTestRenderCommand(), nullptr);
  Stop();
  EXPECT_EQ(Actor2DManager::GetTestRenderCommand(), nullptr);
}

}  // namespace
}  // namespace Corvel::test
