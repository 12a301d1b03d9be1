// The scene's hooks driven one at a time on this (the UI) thread, over the
// recording graphics back end: boot order, start-up values, letterboxing,
// screen-mode switches, screenshots, ExitApp and the VM address rule.

#include "app/Scene.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "act/binding/PackageFileIO.h"
#include "app/Entry.h"
#include "game/classes/GameClasses.h"
#include "platform/actgraphics/CActDX_QVCommon.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "platform/host/audio/AudioDevice.h"
#include "platform/host/gpu/RecordingBackend.h"
#include "platform/host/input/FakeDevices.h"
#include "tests/app/SceneTestSupport.h"

namespace {

using scene_test::PrintRecorder;

// A stand-in act that records where it is drawn.
class RecordedAct : public Act::ActHolder {
 public:
  // Neither pointer is owned: ys gets each y passed to RenderPlayer and must outlive the act,
  // while prepares is optional and, when null, PrepareRenderPlayer counts nothing.
  explicit RecordedAct(std::vector<float>* ys, int* prepares = nullptr) : ys_(ys), prepares_(prepares) {}
  bool HasPlayer() const override { return true; }
  void UpdatePlayer() override {}
  int GetLeakedReferenceCount() const override { return 1; }
  void PrepareRenderPlayer() override {
    if (prepares_ != nullptr) ++*prepares_;
  }
  // Only y is kept, because the letterbox test checks the vertical offset alone; x is dropped.
  void RenderPlayer(float, float y) override { ys_->push_back(y); }

 private:
  std::vector<float>* ys_;
  int* prepares_;
};

// Fake devices that also record what the window side hands them.
struct InputLog {
  // Counts HandleEvent calls; focus keeps each SetFocus argument and viewports each SetViewport
  // argument, both in call order.
  int events = 0;
  std::vector<bool> focus;
  std::vector<host::input::Viewport> viewports;
};
class RecordedDevices : public host::input::RawDevices {
 public:
  // Every device read is forwarded to FakeDevices over a shared FakeInput; only HandleEvent,
  // SetFocus and SetViewport write to the log, which must outlive this object.
  explicit RecordedDevices(InputLog* log)
      : log_(log), fake_(std::make_shared<host::input::FakeInput>()), devices_(fake_) {}
  bool CreateKeyboard() override { return devices_.CreateKeyboard(); }
  bool CreateMouse() override { return devices_.CreateMouse(); }
  std::vector<host::input::JoystickInfo> EnumerateJoysticks() override { return devices_.EnumerateJoysticks(); }
  bool ReadKeyboard(uint8_t (&keys)[256]) override { return devices_.ReadKeyboard(keys); }
  bool ReadMouse(host::input::MouseState& out) override { return devices_.ReadMouse(out); }
  host::input::CursorPos GetCursor() override { return devices_.GetCursor(); }
  bool ReadJoystick(size_t index, host::input::JoystickState& out) override {
    return devices_.ReadJoystick(index, out);
  }
  bool PadGetCapabilities(uint32_t user) override { return devices_.PadGetCapabilities(user); }
  bool PadGetState(uint32_t user, host::input::PadState& out) override { return devices_.PadGetState(user, out); }
  void HandleEvent(const SDL_Event&) override { ++log_->events; }
  void SetFocus(bool focused) override { log_->focus.push_back(focused); }
  void SetViewport(const host::input::Viewport& viewport) override { log_->viewports.push_back(viewport); }

 private:
  InputLog* log_;
  std::shared_ptr<host::input::FakeInput> fake_;
  host::input::FakeDevices devices_;
};

// Each test builds one scene with Start, then drives it through Frame or the single hooks and
// inspects it through Run, Eval, Log and the recorded vectors below.
class SceneHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    Corvel::InstallGameHooks();
    PrintRecorder::Get().Clear();
    // Message boxes are not shown; each is kept as "caption: text" along with its owner, so tests
    // can compare the exact strings.
    host::SetMessageBoxSink([this](host::WindowId owner, const std::string& text, const std::string& caption) {
      boxes_.push_back(caption + ": " + text);
      boxOwners_.push_back(owner);
    });
    // The 1280 x 720 window matches the scene size and the back buffer width that MakeGraphics
    // uses.
    ASSERT_NE(window_.Create(app::kWindowClassName, 1280, 720, app::kMainWindowStyle), 0u);
    // The base caption that VersionExtendsTheCaption expects the scene to extend.
    window_.Host().SetTitle("QV027");
    // Every VM the scene opens gets the print recorder, so script print() output lands in
    // PrintRecorder instead of stdout.
    hooks_->vmOpened = [](HSQUIRRELVM vm) { PrintRecorder::Install(vm); };
    hooks_->soundDevice = host::audio::Device::CreateManual(44100, 512);
    // Only the snapshot key can read as down, and only while printScreen_ is set; every other key
    // reads as up.
    hooks_->keyDown = [this](int key) { return key == host::vk::kSnapshot && printScreen_; };
    // Sleeps are recorded rather than performed, so the screen-mode retries take no time and can
    // be counted.
    hooks_->sleepMs = [this](int ms) { sleeps_.push_back(ms); };
  }

  // Teardown runs owners before what they point at: the scene first, then each global pointer is
  // cleared before its object is freed, so no global is left holding a destroyed back end,
  // graphics or package system.
  void TearDown() override {
    scene_.reset();
    *Act::GetGraphicsRef() = nullptr;
    backEnd_.reset();
    QV4::SetCurrentGraphics(nullptr);
    graphics_.reset();
    QV4::SetPackageFileSystem(nullptr);
    packages_.reset();
    Act::InstallFileFactories(nullptr, nullptr);
    host::SetMessageBoxSink(nullptr);
  }

  // The recording device (or OpenGL on the window) with a back buffer of the given
  // height, published as the current graphics with the act back end over it.
  void MakeGraphics(std::uint32_t backBufferHeight) {
    *Act::GetGraphicsRef() = nullptr;
    // The global act graphics pointer was cleared first, so it never refers to the back end freed
    // here, which matters when Start is called again inside a loop.
    backEnd_.reset();
    QV4::InstallResourceFactory();
    graphics_ = QV4::CreateGraphics();
    QV4::DeviceHost host;
    host.backend = openGl_ ? host::gpu::BackendKind::OpenGL : host::gpu::BackendKind::Recording;
    // The first displayFailures_ queries fail, each one using up a failure; after that the display
    // reports 1920 x 1080 with a single 1280 x 720 mode.
    host.queryDisplay = [this](host::gpu::DisplayInfo* out) {
      if (displayFailures_ > 0) {
        --displayFailures_;
        return false;
      }
      *out = host::gpu::DisplayInfo{1920, 1080, {{1280, 720}}};
      return true;
    };
    // Window placement always succeeds, so only the display query can make a mode switch fail.
    host.placeWindow = [](bool, std::uint32_t, std::uint32_t) { return true; };
    graphics_->SetDeviceHost(host);
    ASSERT_TRUE(
        graphics_->Initialize(openGl_ ? window_.Host().GetSdlWindow() : nullptr, 1280, backBufferHeight, !openGl_));
    QV4::SetCurrentGraphics(graphics_);
    // The act back end wraps the new device's D3D9 interface and is then published as the act
    // graphics.
    backEnd_ = std::make_unique<Act::CActDX_QVCommon_QV027>(graphics_->GetDevice()->GetDevice9(), graphics_.get());
    *Act::GetGraphicsRef() = backEnd_.get();
  }

  void MakePackage(const std::string& boot, const std::string& global) {
    const std::string path = dir_ / "boot.dat";
    scene_test::WriteBootPackage(path, boot, global);
    // The old package system is unpublished before packages_ is replaced, so the global never
    // points at a freed one.
    QV4::SetPackageFileSystem(nullptr);
    packages_ = std::make_unique<QV4::PackageFileSystem>();
    // The package is verified against the test public key, and the loader's error text is streamed
    // on failure.
    ASSERT_TRUE(packages_->Load(path, &QV4::test::Keys().publicKey)) << packages_->LastError();
    QV4::SetPackageFileSystem(packages_.get());
    Act::InstallPackageFileFactories();
  }

  // A scene over the recording device, its init hook run.
  void Start(const std::string& boot, const std::string& global, const std::string& start,
             std::uint32_t backBufferHeight = 720, const std::string& bootScript = "") {
    MakeGraphics(backBufferHeight);
    MakePackage(boot, global);
    // The scene is always 1280 x 720, whatever the back buffer height, which is what produces the
    // letterbox cases.
    scene_ = std::make_unique<CScene>(&window_, 1280, 720, hooks_);
    scene_->SetBootScript(bootScript);
    scene_->SetStartScript(start);
    // OnInit runs the boot files, the global file and the start statement, in that order, as the
    // first test shows.
    scene_->OnInit();
    ASSERT_NE(scene_->GetVM(), nullptr);
  }

  // One whole frame in hook order; OnDraw is where present happens and where mode switches and
  // resets are taken.
  void Frame() {
    scene_->OnUpdate();
    scene_->OnPrepareDraw();
    scene_->OnDraw();
  }

  // Runs code in the scene's VM (root as this); "" or the error.
  std::string Run(const std::string& code) {
    HSQUIRRELVM vm = scene_->GetVM();
    // The top is restored on every path, because a successful compile pushes a closure that the
    // call does not pop, and a failure can leave other values on the stack.
    const SQInteger top = sq_gettop(vm);
    std::string error;
    if (SQ_FAILED(sq_compilebuffer(vm, code.c_str(), SQInteger(code.size()), "test", SQTrue))) {
      error = "compile error";
    } else {
      sq_pushroottable(vm);
      if (SQ_FAILED(sq_call(vm, 1, SQFalse, SQFalse))) error = "run error";
    }
    sq_settop(vm, top);
    return error;
  }
  std::string Eval(const std::string& expression) {
    // The result is passed back through a root slot; for example, Eval("::order.len()") runs
    // "::__r <- (::order.len()).tostring();" and returns "3". Any failure returns "error".
    if (!Run("::__r <- (" + expression + ").tostring();").empty()) return "error";
    std::string out;
    Sqrat::RootTable(scene_->GetVM()).GetValue("__r", out);
    return out;
  }

  host::gpu::RecordingBackend& Log() {
    // Queued commands are flushed before the log is read; the static_cast holds only when openGl_
    // was false at MakeGraphics, so the recording back end is in use.
    auto device = graphics_->GetDevice()->GetDevice9();
    device->Finish();
    return static_cast<host::gpu::RecordingBackend&>(device->GetBackend());
  }

  QV4::test::TempDir dir_;
  GameWindow window_;
  // Shared with every scene created; tests set its hooks before Start or before constructing a
  // CScene.
  std::shared_ptr<CScene::Hooks> hooks_ = std::make_shared<CScene::Hooks>();
  std::shared_ptr<QV4::Graphics> graphics_;
  std::unique_ptr<Act::CActDX_QVCommon_QV027> backEnd_;
  std::unique_ptr<QV4::PackageFileSystem> packages_;
  std::unique_ptr<CScene> scene_;
  std::vector<std::string> boxes_;
  std::vector<host::WindowId> boxOwners_;
  std::vector<int> sleeps_;
  // How many display queries are still left to fail; it is set by the screen-mode test.
  int displayFailures_ = 0;
  bool printScreen_ = false;
  // Read by MakeGraphics; it must be set before Start to take effect.
  bool openGl_ = false;
};

TEST_F(SceneHooks, BootFilesThenTheStartStatementRunInTheRootTableInOrder) {
  // The boot file prints whether this is the root table, the bootScript argument defines
  // ::bootScript, and the global file also loads the CircleLogo act that the start statement
  // stages.
  Start("print(\"boot \" + (this == getroottable())); ::order <- [\"boot\"];",
        "print(\"global\"); ::order.append(\"global\");" + std::string(scene_test::kLoadCircleLogo),
        "print(\"start\"); ::order.append(\"start\"); ::act.CircleLogo.pl.BeginStage(0);", 720, "::bootScript <- 1;");
  EXPECT_EQ(PrintRecorder::Get().Texts(), (std::vector<std::string>{"boot true", "global", "start"}))
      << PrintRecorder::Get().Errors();
  EXPECT_EQ(Eval("::order.len()"), "3");
  EXPECT_EQ(Eval("::bootScript"), "1");
  // The boot act has its own table in the root, and the act script's CompileFile was copied there.
  EXPECT_EQ(Eval("typeof ::SystemAct"), "table");
  EXPECT_EQ(Eval("typeof ::CompileFile"), "function");
  EXPECT_EQ(Eval("::act.CircleLogo.pl.IsActive()"), "true");
  // The start-up values.
  EXPECT_EQ(Eval("::_TARGET_WINDOW"), std::to_string(window_.GetHandle()));
  EXPECT_EQ(Eval("::_ON_EDITOR && ::_DEBUG"), "true");
  EXPECT_EQ(Eval("typeof ::corvel.Camera2D"), "class");
  EXPECT_EQ(Eval("typeof ::libact.LoadAct"), "function");
  // A normal start leaves both player switches off.
  EXPECT_FALSE(Act::Player::RenderWhenNotStaged());
  EXPECT_FALSE(Act::Player::IgnoreSuspendResume());
}

TEST_F(SceneHooks, UpdateSetsTheFrameValuesAndRunsTheBootActsUpdate) {
  // The boot act's Update runs on each OnUpdate; sys_frame reads 0 on both calls, and sys_fps and
  // sys_skipframe add up to 0.
  Start("", "", "", 720, "function Update() { print(\"update \" + ::sys_frame); }");
  scene_->OnUpdate();
  scene_->OnUpdate();
  EXPECT_EQ(PrintRecorder::Get().Texts(), (std::vector<std::string>{"update 0", "update 0"}));
  EXPECT_EQ(Eval("::sys_fps + ::sys_skipframe"), "0");
}

TEST_F(SceneHooks, AThrowingStartStatementIsPrintedAndFramesGoOn) {
  // The start statement's exception is reported through print, and the scene keeps presenting:
  // three frames give three presents.
  Start("", scene_test::kLoadCircleLogo, "throw \"boom\";");
  EXPECT_EQ(PrintRecorder::Get().Texts(), (std::vector<std::string>{"初期化関数でエラーが発生しました [boom]"}));
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(Log().Count(host::gpu::RecordingBackend::Event::Type::Present), 3u);
}

TEST_F(SceneHooks, TheStartUpCameraSetsAPixelSpaceViewProjection) {
  Start("", "", "");
  auto effect = graphics_->GetContext()->GetEffect();
  ASSERT_TRUE(effect && effect->builtin && effect->builtin->effect);
  host::gpu::Matrix m;
  ASSERT_TRUE(effect->builtin->effect->GetMatrix(effect->builtin->viewProjection, &m));
  // x 0..1280 and y 0..720 (downwards) map to clip space -1..1, depth over 1280.
  const float expected[16] = {2.0f / 1280, 0, 0, 0, 0, -2.0f / 720, 0, 0, 0, 0, 1.0f / 1280, 0, -1, 1, 0.5f, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], expected[i], 1e-6f) << i;
}

TEST_F(SceneHooks, WindowEventsFocusAndTheShownBackBufferReachTheInputDevices) {
  InputLog log;
  hooks_->inputBackend = [&log](SDL_Window*) { return std::make_unique<RecordedDevices>(&log); };
  // Worked numbers: the scale is min(1280/1280, 720/1024) = 0.703125, so the picture is 900 x 720
  // and x = (1280 - 900) / 2 = 190.
  Start("", "", "", 1024);
  // A 1280 x 1024 back buffer shown in the 1280 x 720 window: scaled to fit, centred.
  ASSERT_FALSE(log.viewports.empty());
  const host::input::Viewport& v = log.viewports.back();
  EXPECT_EQ((std::vector<int>{v.x, v.y, v.width, v.height, v.backBufferWidth, v.backBufferHeight}),
            (std::vector<int>{190, 0, 900, 720, 1280, 1024}));

  // The event is pushed to SDL, then the host queue is drained, so handlers run before push
  // returns.
  auto push = [&](SDL_Event event) {
    SDL_PushEvent(&event);
    host::Message message;
    while (host::PeekMessage(message)) host::DispatchMessage(message);
  };
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  // The window handle doubles as the SDL window id, so the event is routed to this window.
  key.key.windowID = window_.GetHandle();
  key.key.keysym.sym = SDLK_a;
  push(key);
  EXPECT_GE(log.events, 1);
  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.windowID = window_.GetHandle();
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  push(focus);
  focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  push(focus);
  EXPECT_EQ(log.focus, (std::vector<bool>{false, true}));

  // After the exit hook the devices hear nothing more.
  scene_->OnExit();
  // Events counted before the exit; the key pushed after it must leave the count unchanged.
  const int events = log.events;
  push(key);
  EXPECT_EQ(log.events, events);
}

TEST_F(SceneHooks, VersionExtendsTheCaption) {
  struct Case {
    const char* boot;
    const char* caption;
  };
  // Only a non-empty string extends the caption, after " - "; an absent, empty or non-string
  // VERSION leaves it as it was.
  const Case cases[] = {
      {"", "QV027"},
      {"VERSION <- \"\";", "QV027"},
      {"VERSION <- \"0.1\";", "QV027 - 0.1"},
      {"VERSION <- 7;", "QV027"},  // not text: left alone
      // Shift-JIS from the scripts, UTF-8 on the window.
      {"VERSION <- \"\x83\x65\x83\x58\x83\x67\";", "QV027 - テスト"},
  };
  for (const Case& c : cases) {
    // The title is reset before each case, because the previous scene's Start may already have
    // extended it.
    window_.Host().SetTitle("QV027");
    Start(c.boot, "", "");
    EXPECT_EQ(window_.Host().GetTitle(), c.caption) << c.boot;
    // The scene is dropped so that the next Start builds a new one with the next case's boot file.
    scene_.reset();
  }
}

TEST_F(SceneHooks, AVmAtAnAddressHandedOutBeforeIsSetAsideAndClosed) {
  Start("", "", "");
  // Kept only as an address for comparison after the VM behind it has closed.
  const HSQUIRRELVM first = scene_->GetVM();
  scene_.reset();  // its VM is closed; its address stays taken

  std::vector<HSQUIRRELVM> closed;
  int opens = 0;
  // The scene must recognise the reused address, pass that VM to closeSetAsideVm and open again;
  // each open asks for a size of 65535.
  hooks_->openVm = [&](SQInteger size) -> HSQUIRRELVM {
    EXPECT_EQ(size, 65535);
    // The first open "comes back" at the old address (never used, only compared).
    return ++opens == 1 ? first : sq_open(size);
  };
  hooks_->closeSetAsideVm = [&](HSQUIRRELVM vm) { closed.push_back(vm); };
  scene_ = std::make_unique<CScene>(&window_, 1280, 720, hooks_);
  scene_->OnInit();
  // Two opens: the one returning the reused address and the fresh one the scene keeps.
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(closed, std::vector<HSQUIRRELVM>{first});
  ASSERT_NE(scene_->GetVM(), nullptr);
  EXPECT_NE(scene_->GetVM(), first);
}

TEST_F(SceneHooks, ActsAreDrawnAtHalfTheLetterboxWithBlackBarsAboveAndBelow) {
  struct Case {
    std::uint32_t height;
    float y;
    bool bars;
  };
  // Worked offsets: y = (height - 720) / 2, so 720 gives 0, 1024 gives 152 and 600 gives -60. Bars
  // appear only when the back buffer is taller than the window: 0..152 above and 872 (152 + 720)
  // downwards below.
  for (const Case& c : {Case{720, 0.0f, false}, Case{1024, 152.0f, true}, Case{600, -60.0f, false}}) {
    Start("", "", "", c.height);
    std::vector<float> ys;
    // An added act draws only after the next update has made it live.
    scene_->GetActHost().AddAct(std::make_shared<RecordedAct>(&ys));
    scene_->OnUpdate();  // the act goes live
    // The log is cleared so that only the draw of this frame is inspected.
    Log().events.clear();
    scene_->OnPrepareDraw();
    scene_->OnDraw();
    ASSERT_EQ(ys.size(), 1u);
    EXPECT_EQ(ys[0], c.y) << c.height;

    // The bars: opaque black quads over the full width.
    std::vector<std::pair<float, float>> bars;
    for (const auto& e : Log().events) {
      // Bars are the draws with 80 bytes of user vertices, four vertices of 20 bytes, with x and y
      // floats at offset 0 and the colour at offset 16.
      if (e.type != host::gpu::RecordingBackend::Event::Type::Draw || e.upVertices.size() != 80) continue;
      float top = 1e9f, bottom = -1e9f, right = -1e9f;
      std::uint32_t colour = 0;
      for (int v = 0; v < 4; ++v) {
        float xy[2];
        std::memcpy(xy, e.upVertices.data() + v * 20, 8);
        std::memcpy(&colour, e.upVertices.data() + v * 20 + 16, 4);
        // The positions sit half a pixel short, so adding 0.5 gives the pixel edges; for example,
        // 1279.5 becomes the expected 1280.
        top = std::min(top, xy[1] + 0.5f);
        bottom = std::max(bottom, xy[1] + 0.5f);
        right = std::max(right, xy[0] + 0.5f);
      }
      EXPECT_EQ(colour, 0xFF000000u);
      EXPECT_EQ(right, 1280.0f);
      bars.emplace_back(top, bottom);
    }
    if (c.bars) {
      EXPECT_EQ(bars, (std::vector<std::pair<float, float>>{{0.0f, 152.0f}, {872.0f, 65535.0f}}));
    } else {
      EXPECT_TRUE(bars.empty()) << c.height;
    }
    // The scene and the act graphics pointer are dropped before the next case's Start rebuilds the
    // graphics.
    scene_.reset();
    *Act::GetGraphicsRef() = nullptr;
  }
}

TEST_F(SceneHooks, ScreenModeSwitchRetriesTimesOutPerFrameAndHoldsUpdates) {
  Start("", "", "", 720, "function Update() { print(\"update\"); }");
  // The first toggle requests fullscreen; the second is ignored while that request is still
  // pending.
  scene_->ToggleScreenMode();
  scene_->ToggleScreenMode();  // a change is pending: ignored
  EXPECT_TRUE(scene_->IsFullscreenRequested());

  // Twenty failing queries are enough for both of the next two draws to time out; together they
  // record 20 waits of 100 ms, and the third draw finds the display answering.
  displayFailures_ = 20;
  for (int frame = 0; frame < 2; ++frame) {
    scene_->OnUpdate();
    // The timeout message goes to stdout, not through print, so it is captured there and compared
    // with its wording as it stands.
    testing::internal::CaptureStdout();
    scene_->OnDraw();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Faild to change screen mode. (TimeOut)\n");
  }
  EXPECT_EQ(sleeps_, std::vector<int>(20, 100));
  EXPECT_FALSE(scene_->IsFullscreen());
  EXPECT_TRUE(PrintRecorder::Get().Texts().empty());  // no update while the switch is pending

  // The switch succeeds here, and updates run again afterwards.
  scene_->OnDraw();
  EXPECT_TRUE(scene_->IsFullscreen());
  EXPECT_TRUE(graphics_->IsFullscreen());
  scene_->OnUpdate();
  EXPECT_EQ(PrintRecorder::Get().Texts(), std::vector<std::string>{"update"});
  // Back to a window; this time the first try succeeds. An update that began
  // before the request may still be running scripts, which the switch's reset
  // must not race: the draw switches only after an update has stood still.
  scene_->ToggleScreenMode();
  // Right after the request, with no update yet, the draw keeps fullscreen; the following update
  // and draw complete the switch.
  scene_->OnDraw();
  EXPECT_TRUE(scene_->IsFullscreen());
  EXPECT_TRUE(graphics_->IsFullscreen());
  scene_->OnUpdate();
  scene_->OnDraw();
  EXPECT_FALSE(scene_->IsFullscreen());
  EXPECT_FALSE(graphics_->IsFullscreen());
  // No new sleeps, because the first try succeeded.
  EXPECT_EQ(sleeps_.size(), 20u);
  EXPECT_EQ(PrintRecorder::Get().Texts(), std::vector<std::string>{"update"});
}

TEST_F(SceneHooks, ADeviceResetParksBothHooksUntilItEnds) {
  Start("", "", "", 720, "function Update() { print(\"update\"); }");
  std::vector<float> ys;
  int prepares = 0;
  scene_->GetActHost().AddAct(std::make_shared<RecordedAct>(&ys, &prepares));
  scene_->OnUpdate();  // the act goes live
  PrintRecorder::Get().Clear();
  // Requesting a reset returns false until a draw has parked on it; only after OnPrepareDraw and
  // OnDraw does it return true.
  EXPECT_FALSE(scene_->RequestDeviceReset());
  scene_->OnUpdate();
  EXPECT_FALSE(scene_->RequestDeviceReset());
  Log().events.clear();
  // The draw thread keeps getting frames while parked: preparing one would touch
  // resources the UI thread is resetting.
  scene_->OnPrepareDraw();
  scene_->OnDraw();
  EXPECT_TRUE(scene_->RequestDeviceReset());
  EXPECT_EQ(prepares, 0);
  // While parked, the draw hook neither prepares acts nor issues device calls, and the update hook
  // runs no script.
  EXPECT_EQ(Log().events.size(), 0u);  // nothing drawn, nothing presented
  EXPECT_TRUE(PrintRecorder::Get().Texts().empty());
  EXPECT_TRUE(scene_->EndDeviceReset());
  // After the reset ends, one frame prepares once, updates once and presents once.
  Frame();
  EXPECT_EQ(prepares, 1);
  EXPECT_EQ(PrintRecorder::Get().Texts(), std::vector<std::string>{"update"});
  EXPECT_EQ(Log().Count(host::gpu::RecordingBackend::Event::Type::Present), 1u);
}

TEST_F(SceneHooks, PrintScreenSavesTheWholeBackBufferUnderTheFirstFreeNumber) {
  // Screenshots go to the "ss" folder under the current directory, so the test works inside its
  // temporary directory.
  QV4::test::ScopedCurrentDir cwd(dir_.Path());
  std::filesystem::create_directory(dir_.Path() / "ss");
  openGl_ = true;  // the recording device reads back no real picture
  Start("", "", "");
  // The key is held for the given number of draws and then released for one draw; a hold saves a
  // single file, so saving happens once per press, not once per frame.
  auto press = [&](int frames) {
    printScreen_ = true;
    for (int i = 0; i < frames; ++i) scene_->OnDraw();
    printScreen_ = false;
    scene_->OnDraw();
  };
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path() / "ss"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };

  press(5);  // held: one file
  EXPECT_EQ(files(), std::vector<std::string>{"00001.jpg"});
  press(1);
  EXPECT_EQ(files(), (std::vector<std::string>{"00001.jpg", "00002.jpg"}));
  // After 00001 is removed, the next press fills that gap instead of taking 00003.
  std::filesystem::remove(dir_.Path() / "ss" / "00001.jpg");
  press(1);
  EXPECT_EQ(files(), (std::vector<std::string>{"00001.jpg", "00002.jpg"}));
  // Each file decodes at 1280 x 720, the full back buffer.
  for (const std::string& name : files()) {
    const scene_test::JpegSize size = scene_test::DecodeJpeg((dir_.Path() / "ss" / name).string());
    EXPECT_EQ(size.width, 1280) << name;
    EXPECT_EQ(size.height, 720) << name;
  }
  EXPECT_TRUE(boxes_.empty());

  // Every number taken: a box, no file.
  hooks_->pathExists = [](const std::string&) { return true; };
  press(1);
  EXPECT_EQ(boxes_, std::vector<std::string>{"エラー: 保存できるスクリーンショットは99999までです。"});
  EXPECT_EQ(files().size(), 2u);

  // No folder: a box, and the frame is still presented.
  hooks_->pathExists = nullptr;
  std::filesystem::remove_all(dir_.Path() / "ss");
  boxes_.clear();
  press(1);
  EXPECT_EQ(boxes_, std::vector<std::string>{"エラー: 画像保存先ディレクトリが存在しません。"});
  // The box is owned by the game window.
  EXPECT_EQ(boxOwners_.back(), window_.GetHandle());
}

TEST_F(SceneHooks, ExitAppPostsACloseOnlyForTheProgramsOwnWindow) {
  int closes = 0;
  // Counts close messages that reach the window; returning true marks each one as handled.
  window_.AddHandler(host::wm::kClose, [&](host::WParam, host::LParam) {
    ++closes;
    return true;
  });
  Start("", "", "");
  auto pump = [] {
    host::Message message;
    while (host::PeekMessage(message)) host::DispatchMessage(message);
  };
  struct Case {
    const char* code;
    int closes;
  };
  // ExitApp posts a close only while ::_TARGET_WINDOW still equals the window's handle; a
  // different number, a string or a deleted slot each give no close.
  const Case cases[] = {
      {"::ExitApp();", 1},
      {"::_TARGET_WINDOW = ::_TARGET_WINDOW + 1; ::ExitApp();", 0},
      {"::_TARGET_WINDOW = \"x\"; ::ExitApp();", 0},
      {"delete ::_TARGET_WINDOW; ::ExitApp();", 0},
  };
  for (const Case& c : cases) {
    closes = 0;
    ASSERT_EQ(Run(c.code), "") << c.code;
    // The window still exists right after the script runs, because the close is only delivered by
    // pump.
    EXPECT_TRUE(host::IsWindow(window_.GetHandle()));  // posted, not sent
    pump();
    EXPECT_EQ(closes, c.closes) << c.code;
  }
}

TEST_F(SceneHooks, ExitDropsTheActsRunsClearInTheRootAndClosesTheVm) {
  // clear is defined in the boot file; the start statement stages CircleLogo so that one act is
  // live at exit.
  Start("function clear() { print(\"clear \" + (this == getroottable())); }", scene_test::kLoadCircleLogo,
        "::act.CircleLogo.pl.BeginStage(0);");
  // The frame's update makes the staged act live.
  Frame();
  EXPECT_EQ(scene_->GetActHost().LiveActCount(), 1u);
  scene_->OnExit();
  EXPECT_EQ(scene_->GetVM(), nullptr);
  EXPECT_EQ(scene_->GetActHost().LiveActCount(), 0u);
  EXPECT_EQ(PrintRecorder::Get().Texts(), std::vector<std::string>{"clear true"});
  // A second exit finds no VM, so clear is not run and nothing more is printed.
  scene_->OnExit();  // no VM: nothing
  EXPECT_EQ(PrintRecorder::Get().Texts().size(), 1u);
}

}  // namespace
