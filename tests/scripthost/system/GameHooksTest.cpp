// The hooks through which the program plugs the game-object layer in.
#include "scripthost/system/GameHooks.h"
#include "tests/scripthost/system/SystemTestSupport.h"

namespace Corvel::test {
namespace {

int gRegistrations = 0;
bool gSawFileReader = false;

void CountingRegistration(HSQUIRRELVM vm, Sqrat::Table& table) {
  ++gRegistrations;
  gSawFileReader = table.HasKey("FileReader");
  table.SetValue("gameClasses", gRegistrations);
}

struct CountingRenderer : IRenderer {
  bool Render() override {
    ++frames;
    return true;
  }
  int frames = 0;
};
std::weak_ptr<CountingRenderer> gRenderer;

std::shared_ptr<IRenderer> CountingFactory(const Sqrat::Table&, std::shared_ptr<QV4::IGraphics>) {
  auto renderer = std::make_shared<CountingRenderer>();
  gRenderer = renderer;
  return renderer;
}

class GameHooks : public SystemVM {
 protected:
  ~GameHooks() override {
    SetClassRegistration(nullptr);
    SetRendererFactory(nullptr);
  }
};

TEST_F(GameHooks, ClassRegistrationFollowsTheValueClassesOnEveryRegistration) {
  EXPECT_FALSE(Eval<bool>("\"gameClasses\" in corvel"));  // none installed when attached
  gRegistrations = 0;
  SetClassRegistration(&CountingRegistration);
  ASSERT_EQ(Run("corvel.BindClass();"), "");
  EXPECT_EQ(gRegistrations, 1);
  EXPECT_TRUE(gSawFileReader);
  EXPECT_EQ(Eval<int>("corvel.gameClasses"), 1);
  ASSERT_EQ(Run("corvel.BindClass();"), "");
  EXPECT_EQ(gRegistrations, 2);
}

TEST_F(GameHooks, RendererIsMadeByTheFactoryRunUnderRenderAndDroppedAtShutdown) {
  system_->CreateRenderer(Sqrat::RootTable(v_), nullptr);  // no factory: nothing
  system_->Render(false, false);
  SetRendererFactory(&CountingFactory);
  system_->CreateRenderer(Sqrat::RootTable(v_), nullptr);
  auto renderer = gRenderer.lock();
  ASSERT_TRUE(renderer);
  system_->Render(true, true);  // no graphics: only the renderer runs
  system_->Render(false, false);
  EXPECT_EQ(renderer->frames, 2);
  std::weak_ptr<CountingRenderer> first = renderer;
  renderer.reset();
  system_->CreateRenderer(Sqrat::RootTable(v_), nullptr);
  EXPECT_TRUE(first.expired());
  std::weak_ptr<CountingRenderer> second = gRenderer;
  EXPECT_FALSE(second.expired());
  Shutdown();
  EXPECT_TRUE(second.expired());
}

}  // namespace
}  // namespace Corvel::test
