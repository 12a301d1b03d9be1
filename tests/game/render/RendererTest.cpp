// The render VM and the render queue through the system, on the recording device.
#include "game/render/Manager.h"

#include "game/camera/Cameras.h"
#include "game/render/ScreenRenderer.h"
#include "platform/host/gpu/RecordingBackend.h"
#include "tests/game/CameraReceiver.h"
#include "tests/game/GameTestSupport.h"

namespace Corvel::test {
namespace {

using Event = host::gpu::RecordingBackend::Event;

// Held weakly so the fixture never keeps a renderer alive by itself, which lets tests check
// expired() after Shutdown or re-creation.
std::weak_ptr<Renderer::Manager> gLastManager;

// The program's factory, keeping a look at what it made.
std::shared_ptr<IRenderer> WatchedFactory(const Sqrat::Table& table, std::shared_ptr<QV4::IGraphics> graphics) {
  auto renderer = Renderer::CreateManager(table, std::move(graphics));
  // The cast relies on CreateManager handing back a Renderer::Manager. The copy in gLastManager is
  // how the fixture reaches the manager that the system now owns.
  gLastManager = std::static_pointer_cast<Renderer::Manager>(renderer);
  return renderer;
}

class RenderVM : public GameVM {
 protected:
  RenderVM() {
    // The factory has to be installed before CreateRenderer below. The receiver has to be set
    // before any frame, so that camera commands report their "view" and "projection" calls to
    // receiver_.
    SetRendererFactory(&WatchedFactory);
    system_->SetTransformReceiver(receiver_);
    system_->CreateRenderer(Sqrat::RootTable(v_), graphics_);
    // This raw pointer stays valid only while the system holds this manager, so a test that
    // re-creates the renderer must fetch it again.
    manager_ = gLastManager.lock().get();
    device_ = graphics_->GetDevice()->GetDevice9();
  }
  // Puts the default factory back so that later fixtures get an unwatched renderer.
  ~RenderVM() override { SetRendererFactory(&Renderer::CreateManager); }

  // Runs code in the renderer's own VM, whereas Run and Eval use the main VM.
  std::string RenderRun(const std::string& code) { return RunSnippet(manager_->GetRenderVM(), code); }
  template <class T>
  T RenderEval(const std::string& expr) {
    return EvalSnippet<T>(manager_->GetRenderVM(), expr);
  }

  // Relies on the device having been built over the recording backend.
  host::gpu::RecordingBackend& Recording() { return static_cast<host::gpu::RecordingBackend&>(device_->GetBackend()); }
  std::vector<Event> Draws() {
    // Finish comes first so that queued device work has reached the event list before it is read.
    device_->Finish();
    std::vector<Event> out;
    for (auto& e : Recording().events)
      if (e.type == Event::Type::Draw) out.push_back(e);
    // Every event is dropped here, draw or not, so each call reports only what happened since the
    // previous call. Tests call it once before a frame to discard the events from setup.
    Recording().events.clear();
    return out;
  }
  // One frame as a host draws it.
  void RenderFrame() { system_->Render(false, false); }
  std::size_t QueueSize() { return manager_->GetQueue()->Size(); }

  std::shared_ptr<RecordingReceiver> receiver_ = std::make_shared<RecordingReceiver>();
  Renderer::Manager* manager_ = nullptr;
  std::shared_ptr<host::gpu::Device> device_;
};

TEST_F(RenderVM, BothVMsShareOneQueue) {
  ASSERT_NE(manager_, nullptr);
  ASSERT_EQ(Run("c <- corvel.Camera2D(); cmd <- c.CreateRenderCommand(); __renderqueue.Push(cmd);"), "");
  EXPECT_EQ(Eval<bool>("cmd != null"), true);
  EXPECT_EQ(QueueSize(), 1u);
  receiver_->calls.clear();
  // One pushed camera command gives one "view" call and one "projection" call per frame.
  RenderFrame();
  EXPECT_EQ(receiver_->calls, (std::vector<std::string>{"view", "projection"}));
  // The render VM sees the same queue.
  ASSERT_EQ(RenderRun("__renderqueue.Clear();"), "");
  // Clearing from the render VM emptied the queue the main VM pushed to.
  EXPECT_EQ(QueueSize(), 0u);
  RenderFrame();
  // The receiver was not cleared, so a size that stays at 2 shows that this frame ran nothing.
  EXPECT_EQ(receiver_->calls.size(), 2u);
}

TEST_F(RenderVM, QueueRunsLiveCommandsInPushOrder) {
  // Seven pushes are made: the duplicate a, a number, null, the queue itself and the camera c,
  // alongside two commands. Only three entries stay, and at two receiver calls each they give the
  // 6 checked below.
  ASSERT_EQ(Run("c <- corvel.Camera2D(); d <- corvel.Camera3D(); a <- c.CreateRenderCommand();"
                "b <- d.CreateRenderCommand(); __renderqueue.Push(b); __renderqueue.Push(a); __renderqueue.Push(a);"
                "__renderqueue.Push(42); __renderqueue.Push(null); __renderqueue.Push(__renderqueue);"
                "__renderqueue.Push(c);"),
            "");
  EXPECT_EQ(QueueSize(), 3u);
  receiver_->calls.clear();
  ASSERT_EQ(Run("__renderqueue.Proc();"), "");
  EXPECT_EQ(receiver_->calls.size(), 6u);
  EXPECT_EQ(device_->GetRenderState(host::gpu::RS_ZENABLE), 0u);  // the 2-D camera ran last

  // A command whose owner is gone runs no more and leaves at the next run.
  ASSERT_EQ(Run("c = null;"), "");
  receiver_->calls.clear();
  ASSERT_EQ(Run("__renderqueue.Proc();"), "");
  // The count is 2 because only the 3-D camera's command b still runs.
  EXPECT_EQ(receiver_->calls.size(), 2u);
  EXPECT_EQ(QueueSize(), 1u);
  // Its script instance is dead: pushing it adds nothing, other use is an error.
  ASSERT_EQ(Run("__renderqueue.Push(a);"), "");
  EXPECT_EQ(QueueSize(), 1u);
  EXPECT_NE(Run("local x = a.anything;"), "");
}

TEST_F(RenderVM, RenderUsesTheFunctionFetchedBeforeTheBootScript) {
  // The render VM's boot script has already run by the time the fixture is built.
  EXPECT_TRUE(RenderEval<bool>("bootRan"));
  ASSERT_EQ(Run("c <- corvel.Camera2D(); __renderqueue.Push(c.CreateRenderCommand());"), "");
  receiver_->calls.clear();
  RenderFrame();
  EXPECT_EQ(receiver_->calls.size(), 2u);
  EXPECT_FALSE(RenderEval<bool>("\"replacedCalls\" in getroottable()"));
  // The default states were set on the device for the frame.
  EXPECT_EQ(device_->GetRenderState(host::gpu::RS_CULLMODE), host::gpu::CULL_NONE);
  EXPECT_EQ(device_->GetRenderState(host::gpu::RS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(device_->GetRenderState(host::gpu::RS_ALPHATESTENABLE), 0u);
  EXPECT_EQ(device_->GetTextureStageState(0, host::gpu::TSS_ALPHAOP), host::gpu::TOP_MODULATE);
}

TEST_F(RenderVM, ScriptErrorsEndOnlyTheRenderFunction) {
  // Breaks the render VM's queue binding so that its render function fails partway through.
  ASSERT_EQ(RenderRun("__renderqueue = null;"), "");
  // Render still reports true on both calls, because the script error ends only the render
  // function and not the frame.
  EXPECT_TRUE(manager_->Render());
  EXPECT_TRUE(manager_->Render());
  // The scene was ended each time: the next frame begins.
  EXPECT_EQ(device_->BeginScene(), host::gpu::kOk);
  device_->EndScene();
}

TEST_F(RenderVM, NothingRunsWhenTheSceneCannotBegin) {
  ASSERT_EQ(Run("c <- corvel.Camera2D(); __renderqueue.Push(c.CreateRenderCommand());"), "");
  ASSERT_EQ(device_->BeginScene(), host::gpu::kOk);  // a scene already open
  receiver_->calls.clear();
  // With a scene already open, BeginScene fails inside Render. Render then returns false before
  // any command runs, so the receiver records nothing.
  EXPECT_FALSE(manager_->Render());
  EXPECT_TRUE(receiver_->calls.empty());
  device_->EndScene();
}

TEST_F(RenderVM, StateFunctionsTakeOnlyTheirKind) {
  ASSERT_EQ(RenderRun("SetZTest(true); SetZWrite(true); SetAlphaTest(true);"), "");
  EXPECT_EQ(device_->GetRenderState(host::gpu::RS_ZENABLE), 1u);
  EXPECT_EQ(device_->GetRenderState(host::gpu::RS_ZWRITEENABLE), 1u);
  EXPECT_EQ(device_->GetRenderState(host::gpu::RS_ALPHATESTENABLE), 1u);
  // Non-boolean arguments (0, null, a string) and missing or wrong-typed arguments raise no script
  // error and leave every state as it was.
  ASSERT_EQ(RenderRun("SetZTest(0); SetZWrite(null); SetAlphaTest(\"no\"); SetAlphaBlend(); SetBlend(\"x\");"), "");
  EXPECT_EQ(device_->GetRenderState(host::gpu::RS_ZENABLE), 1u);
  EXPECT_EQ(device_->GetRenderState(host::gpu::RS_ZWRITEENABLE), 1u);
  EXPECT_EQ(device_->GetRenderState(host::gpu::RS_ALPHATESTENABLE), 1u);
  // A real false still takes effect after the ignored calls.
  ASSERT_EQ(RenderRun("SetZTest(false);"), "");
  EXPECT_EQ(device_->GetRenderState(host::gpu::RS_ZENABLE), 0u);
  // Only the render VM has them; only the main VM has RENDERER.
  EXPECT_FALSE(Eval<bool>("\"SetZTest\" in getroottable()"));
  EXPECT_FALSE(RenderEval<bool>("\"RENDERER\" in getroottable()"));
  // The render VM still has CompileFile in its root table.
  EXPECT_TRUE(RenderEval<bool>("\"CompileFile\" in getroottable()"));
}

TEST_F(RenderVM, RendererTableIsAPlainTable) {
  // _get returns its argument and _set returns its last argument, and new slots can be added as on
  // any table.
  EXPECT_EQ(Eval<int>("RENDERER._get(5)"), 5);
  EXPECT_EQ(Eval<int>("RENDERER._set(1, 2, 3)"), 3);
  ASSERT_EQ(Run("RENDERER.extra <- 9;"), "");
  EXPECT_EQ(Eval<int>("RENDERER.extra"), 9);
}

TEST_F(RenderVM, RenderTargetBecomesTargetZeroWhenItsCommandRuns) {
  // A RenderTarget is pushed onto the queue directly, with no CreateRenderCommand.
  ASSERT_EQ(Run("t <- RenderTarget(); t.Create(256, 128); __renderqueue.Push(t);"), "");
  EXPECT_EQ(QueueSize(), 1u);
  RenderFrame();
  // After one frame its surface is bound as render target 0, at the size given to Create.
  std::shared_ptr<host::gpu::Surface> target = device_->GetRenderTarget(0);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->Width(), 256u);
  EXPECT_EQ(target->Height(), 128u);
  // Made in the render VM too, over the renderer's graphics.
  ASSERT_EQ(RenderRun("u <- RenderTarget(); u.Create(64, 32); __renderqueue.Push(u); __renderqueue.Proc();"), "");
  // The render VM's 64 × 32 target, run by its own Proc, now holds slot 0.
  EXPECT_EQ(device_->GetRenderTarget(0)->Width(), 64u);
}

TEST_F(RenderVM, CamerasThenTheScreenSpriteInPushOrder) {
  // The same camera command pushed twice runs twice here, and the screen sprite pushed after it
  // draws once.
  ASSERT_EQ(Run("c <- corvel.Camera2D(); cmd <- c.CreateRenderCommand();"
                "t <- RenderTarget(); t.Create(256, 128);"
                "s <- ScreenRenderer(); s.alpha = 0.5; s.SetRenderTarget(t);"
                "__renderqueue.Push(cmd); __renderqueue.Push(cmd); __renderqueue.Push(s);"),
            "");
  // Discards the setup events so that the draw count below covers only this frame.
  Draws();
  receiver_->calls.clear();
  RenderFrame();
  EXPECT_EQ(receiver_->calls, (std::vector<std::string>{"view", "projection", "view", "projection"}));
  std::vector<Event> draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  auto* sprite = Sqrat::RootTable(v_).GetSlot("s").Cast<Renderer::ScreenRenderer*>();
  // An alpha of 0.5 gives 255 × 0.5 = 127.5, which is kept as 0x7F. Red, green and blue stay at
  // full.
  EXPECT_EQ(sprite->GetColor(), QV4::TransformColor::FromArgb(0x7FFFFFFFu));
}

TEST_F(RenderVM, SystemRenderClearsAndPresentsAroundTheFrame) {
  Draws();
  // With both flags set the frame has one Clear and one Present, and with both unset it has
  // neither.
  system_->Render(true, true);
  device_->Finish();
  EXPECT_EQ(Recording().Count(Event::Type::Clear), 1u);
  EXPECT_EQ(Recording().Count(Event::Type::Present), 1u);
  Recording().events.clear();
  system_->Render(false, false);
  device_->Finish();
  EXPECT_EQ(Recording().Count(Event::Type::Clear), 0u);
  EXPECT_EQ(Recording().Count(Event::Type::Present), 0u);
}

TEST_F(RenderVM, ScreenSpriteColourAndNothingWithoutATexture) {
  Renderer::ScreenRenderer sprite;
  sprite.alpha = 0.5f;
  // Channels pack as alpha, red, green, blue from the top byte down: alpha 0.5 gives 0x7F and the
  // other three give 0xFF.
  EXPECT_EQ(sprite.Color(), 0x7FFFFFFFu);
  sprite.red = 0.0f;
  sprite.blue = 2.0f;  // the low 8 bits of 510
  // Red 0 gives 00, green stays at FF, and blue 2.0 gives FE.
  EXPECT_EQ(sprite.Color(), 0x7F00FFFEu);

  // s has no render target and z has alpha 0, so the first frame draws nothing. SetRenderTarget(5)
  // leaves t bound, since z draws once its alpha is 1.
  ASSERT_EQ(
      Run("s <- ScreenRenderer(); __renderqueue.Push(s); z <- ScreenRenderer(); z.alpha = 0;"
          "t <- RenderTarget(); t.Create(16, 16); z.SetRenderTarget(t); z.SetRenderTarget(5); __renderqueue.Push(z);"),
      "");
  Draws();
  RenderFrame();
  EXPECT_EQ(Draws().size(), 0u);
  ASSERT_EQ(Run("z.alpha = 1.0;"), "");
  RenderFrame();
  EXPECT_EQ(Draws().size(), 1u);
}

TEST_F(RenderVM, ScreenSpriteCopiesShareTheCommandButNeverADeadSprite) {
  ASSERT_EQ(Run("t <- RenderTarget(); t.Create(16, 16); s <- ScreenRenderer(); s.SetRenderTarget(t);"
                "function Copy(v) { return v; }"),
            "");
  // Native code hands scripts a copy (the class copies by value).
  Renderer::ScreenRenderer* original = Sqrat::RootTable(v_).GetSlot("s").Cast<Renderer::ScreenRenderer*>();
  // The copy is what gets pushed, not the original, and it shares the original's command.
  Sqrat::RootTable(v_).SetValue("copy", *original);
  ASSERT_EQ(Run("__renderqueue.Push(copy);"), "");
  Draws();
  RenderFrame();
  EXPECT_EQ(Draws().size(), 1u);  // the shared command draws the original
  // Dropping the original stops the draw, even though the copy's entry stays in the queue.
  ASSERT_EQ(Run("s = null;"), "");
  RenderFrame();
  EXPECT_EQ(Draws().size(), 0u);
  EXPECT_EQ(QueueSize(), 1u);  // the copy still owns the command
}

TEST_F(RenderVM, ShutdownDropsTheRendererAndItsQueue) {
  std::weak_ptr<Renderer::Manager> watch = gLastManager;
  ASSERT_EQ(Run("c <- corvel.Camera2D(); cmd <- c.CreateRenderCommand(); q <- __renderqueue;"), "");
  system_->Shutdown();
  EXPECT_TRUE(watch.expired());
  // The queue kept in q outlives its renderer, and any use of it is now a script error.
  EXPECT_NE(Run("q.Push(cmd);"), "");
  EXPECT_NE(Run("q.Proc();"), "");
  RenderFrame();  // nothing to run
}

TEST_F(RenderVM, CreatingAgainReplacesTheRenderer) {
  std::weak_ptr<Renderer::Manager> first = gLastManager;
  ASSERT_EQ(Run("old <- __renderqueue;"), "");
  // Building a second renderer drops the first one, and with it the queue held in old.
  system_->CreateRenderer(Sqrat::RootTable(v_), graphics_);
  EXPECT_TRUE(first.expired());
  EXPECT_NE(Run("old.Clear();"), "");
  ASSERT_EQ(Run("c <- corvel.Camera2D(); __renderqueue.Push(c.CreateRenderCommand());"), "");
  // manager_ still points at the freed first manager, so it must be refreshed before QueueSize.
  manager_ = gLastManager.lock().get();
  EXPECT_EQ(QueueSize(), 1u);
}

}  // namespace
}  // namespace Corvel::test
