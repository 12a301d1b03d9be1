#include "app/Scene.h"

#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "act/document/Script.h"
#include "app/BoxTexts.h"
#include "game/camera/Cameras.h"
#include "platform/actgraphics/ActGraphics.h"
#include "platform/actgraphics/CActDX_QVCommon.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/host/audio/AudioDevice.h"
#include "platform/host/image/JpegWriter.h"
#include "platform/host/text/Cp932.h"
#include "platform/host/window/Clock.h"
#include "platform/host/window/MessageBox.h"
#include "platform/host/window/Window.h"
#include "platform/sound/Sound.h"
#include "script/sqrat/LocalScript.h"
#include "script/stdlib/sqstdlib.h"
#include "scripthost/system/System.h"

namespace {

constexpr SQInteger kInitialStack = 65535;
constexpr int kModeSwitchTries = 10;
constexpr int kModeSwitchRetryMs = 100;
constexpr int kMaxScreenshots = 99999;
constexpr std::uint32_t kBarColour = 0xFF000000u;
constexpr float kBarBottom = 65535.0f;
constexpr int kJpegQuality = 90;
// A box raised by a game thread travels to the UI thread as this message, whose
// wParam points at the text; the sender waits until the box is closed.
constexpr std::uint32_t kShowBoxMessage = host::wm::kUser + 1001;

using app::kBackBufferFailedText;
using app::kErrorCaption;
using app::kNoScreenshotFolderText;
using app::kScreenshotsFullText;

const char* const kModeSwitchTimeOutText = "Faild to change screen mode. (TimeOut)\n";
const char* const kCloseFailedText = "Error: VM開放に失敗\n";

// Every VM address the scenes of this process have kept. Per-VM class data is
// keyed by address in places, so a new VM must never reuse an old one's.
std::mutex g_vmAddressLock;
std::unordered_set<const void*>& VmAddresses() {
  static std::unordered_set<const void*> addresses;
  return addresses;
}

// ExitApp(): closes the window named by ::_TARGET_WINDOW when it is this
// program's own (the free variable), by posting the close: a send from the
// update thread could wait on a UI thread that is itself waiting in Stop.
SQInteger ExitAppNative(HSQUIRRELVM v) {
  SQInteger own = 0;
  if (SQ_FAILED(sq_getinteger(v, sq_gettop(v), &own))) return 0;
  const SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, "_TARGET_WINDOW", -1);
  SQInteger target = 0;
  const bool found =
      SQ_SUCCEEDED(sq_get(v, -2)) && sq_gettype(v, -1) == OT_INTEGER && SQ_SUCCEEDED(sq_getinteger(v, -1, &target));
  sq_settop(v, top);
  if (!found) {
    sq_reseterror(v);
    return 0;
  }
  const auto id = static_cast<host::WindowId>(static_cast<std::uint32_t>(target));
  if (target != 0 && target == own && host::IsWindow(id)) host::PostMessage(id, host::wm::kClose, 0, 0);
  return 0;
}

}  // namespace

// The lockstep clock: reads 0 until the init hook has run, then the time at
// which update n + 1 is due once n draws have ended. With a draw thread a draw
// has ended when the loop has counted it twice (the update thread hands a
// frame over only then); on one processor the update thread draws itself and
// counts each draw once. Times follow the pacer's own schedule of 16 ms plus
// 666666 millionths per frame, rounded up.
class CScene::LockstepClock {
 public:
  explicit LockstepClock(unsigned processors) : countsPerDraw_(processors > 1 ? 2 : 1) {}
  void Attach(const Dal::GameLoop* loop) { loop_ = loop; }
  void Start() { started_ = true; }
  std::uint32_t Now() {
    if (!started_.load() || loop_ == nullptr) return 0;
    const std::uint64_t counter = loop_->GetFrameCounter();
    // Stop sets the counter to all ones; the time stays where it was.
    if (counter != ~std::uint64_t{0}) draws_ = static_cast<std::int64_t>(counter / countsPerDraw_);
    const std::int64_t draws = draws_.load();
    return static_cast<std::uint32_t>(16 + 16 * draws + (draws * 666666 + 999999) / 1000000);
  }

 private:
  const std::uint64_t countsPerDraw_;
  const Dal::GameLoop* loop_ = nullptr;
  std::atomic<bool> started_{false};
  std::atomic<std::int64_t> draws_{0};
};

Dal::GameLoop::Environment CScene::MakeEnvironment(const std::shared_ptr<Hooks>& hooks,
                                                   const std::shared_ptr<LockstepClock>& clock) {
  Dal::GameLoop::Environment environment = hooks && hooks->loop ? *hooks->loop : Dal::GameLoop::Environment::System();
  if (clock) {
    environment.pacer.now = [clock] { return clock->Now(); };
    environment.pacer.fastForwardKeyDown = [] { return false; };
    // The clock moves only when a draw ends: waiting for it is polling it.
    environment.sleepMs = [](int) { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
  }
  return environment;
}

namespace {
std::shared_ptr<CScene::Hooks> OrNoHooks(const std::shared_ptr<CScene::Hooks>& hooks) {
  return hooks ? hooks : std::make_shared<CScene::Hooks>();
}
unsigned LoopProcessors(const CScene::Hooks& hooks) {
  return hooks.loop ? hooks.loop->processors : Dal::GameLoop::Environment::System().processors;
}
}  // namespace

CScene::CScene(GameWindow* window, int width, int height, std::shared_ptr<Hooks> hooks)
    : CScene(window, width, height, OrNoHooks(hooks),
             hooks && hooks->lockstep ? std::make_shared<LockstepClock>(LoopProcessors(*hooks)) : nullptr) {}

CScene::CScene(GameWindow* window, int width, int height, std::shared_ptr<Hooks> hooks,
               std::shared_ptr<LockstepClock> clock)
    : Dal::GameLoop(MakeEnvironment(hooks, clock)),
      hooks_(std::move(hooks)),
      clock_(std::move(clock)),
      window_(window),
      clientWidth_(width),
      clientHeight_(height) {
  SetUpdateHook([this] { OnUpdate(); });
  SetInitHook([this] { OnInit(); });
  SetExitHook([this] { OnExit(); });
  SetPrepareDrawHook([this] { OnPrepareDraw(); });
  SetDrawHook([this] { OnDraw(); });
  if (clock_) clock_->Attach(this);
  if (window_ != nullptr) {
    windowId_ = window_->GetValidHandle();
    boxFilter_ = window_->Host().AddMessageFilter(
        [](std::uint32_t message, host::WParam wParam, host::LParam lParam, host::LResult& result) {
          if (message != kShowBoxMessage) return false;
          host::ShowMessageBox(static_cast<host::WindowId>(lParam), reinterpret_cast<const char*>(wParam),
                               kErrorCaption, host::kMessageBoxIconError);
          result = 1;
          return true;
        });
  }
}

CScene::~CScene() {
  // The hooks use this object: the threads stop while it is still whole. A scene
  // whose exit hook never ran (driven by hand, or never started) closes its VM
  // here, unless a game thread was left behind inside it.
  if (IsRunning()) Stop();
  if (vm_ != nullptr && GetLiveThreadCount() == 0) OnExit();
  if (window_ != nullptr && boxFilter_ != 0 && host::IsWindow(windowId_))
    window_->Host().RemoveMessageFilter(boxFilter_);
}

void CScene::ToggleScreenMode() {
  const bool requested = requestedFullscreen_.load();
  if (requested == currentFullscreen_.load()) requestedFullscreen_ = !requested;
}

bool CScene::RequestDeviceReset() {
  if (!resetPending_.load()) {
    updateParked_ = false;
    drawParked_ = false;
  }
  resetPending_ = true;
  return updateParked_.load() && drawParked_.load();
}

bool CScene::EndDeviceReset() {
  resetPending_ = false;
  updateParked_ = false;
  drawParked_ = false;
  return true;
}

/* ---- init hook ---- */

// Opens VMs until one comes at an address no scene of this process has kept,
// and only then closes the ones set aside (closing first would free the very
// address for the next open).
HSQUIRRELVM CScene::OpenUniqueVm() {
  std::vector<HSQUIRRELVM> setAside;
  HSQUIRRELVM vm = nullptr;
  for (;;) {
    vm = hooks_->openVm ? hooks_->openVm(kInitialStack) : sq_open(kInitialStack);
    if (vm == nullptr) break;
    std::lock_guard lock(g_vmAddressLock);
    if (VmAddresses().insert(vm).second) break;
    setAside.push_back(vm);
  }
  for (HSQUIRRELVM old : setAside) {
    if (hooks_->closeSetAsideVm)
      hooks_->closeSetAsideVm(old);
    else
      sq_close(old);
  }
  return vm;
}

void CScene::OnInit() {
  graphics_ = QV4::GetCurrentGraphics().graphics;

  vm_ = OpenUniqueVm();
  if (vm_ == nullptr) return;
  sqstd_seterrorhandlers(vm_);
  sq_setprintfunc(vm_, nullptr, nullptr);
  sq_pushroottable(vm_);
  sqstd_register_bloblib(vm_);
  sqstd_register_stringlib(vm_);
  sqstd_register_systemlib(vm_);
  sqstd_register_iolib(vm_);
  sqstd_register_mathlib(vm_);
  sq_pop(vm_, 1);
  if (hooks_->vmOpened) hooks_->vmOpened(vm_);

  system_ = Corvel::CreateSystem();

  // Input and sound failures are not start-up failures: the game runs without them.
  input_ = hooks_->inputBackend ? std::make_shared<QV4::Input>(hooks_->inputBackend) : QV4::CreateInput();
  SDL_Window* sdlWindow = window_ != nullptr ? window_->Host().GetSdlWindow() : nullptr;
  input_->Initialize(sdlWindow, nullptr);
  sound_ = QV4::CreateSound();
  if (hooks_->soundDevice)
    sound_->InitializeWithDevice(hooks_->soundDevice);
  else
    sound_->Initialize(window_ != nullptr ? &window_->Host() : nullptr);
  // The window's events reach the input devices on the UI thread that pumps them.
  std::weak_ptr<QV4::Input> input = input_;
  eventObserver_ = host::AddEventObserver([input](const SDL_Event& event) {
    std::shared_ptr<QV4::Input> devices = input.lock();
    if (!devices) return;
    devices->HandleEvent(event);
    if (event.type == SDL_WINDOWEVENT) {
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) devices->SetFocus(true);
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) devices->SetFocus(false);
    }
  });
  ShowInputViewport();

  system_->SetInput(input_);
  system_->SetSound(sound_);
  system_->SetGraphics(graphics_);
  system_->SetWindow(windowId_);

  Sqrat::Table corvel(vm_);
  Sqrat::RootTable(vm_).Bind("corvel", corvel);
  system_->Attach(corvel);

  actHost_.Register(vm_, "libact");

  Act::Player::SetRenderWhenNotStaged(false);
  Act::Player::SetIgnoreSuspendResume(false);

  SetRootValues();
  SetViewTransform();
  RunBootAct();
  AppendVersionToCaption();
  SetFastForwardEnabled(false);
  if (clock_) clock_->Start();
}

void CScene::SetRootValues() {
  const host::WindowId target = host::IsWindow(windowId_) ? windowId_ : 0;
  sq_pushroottable(vm_);
  sq_pushstring(vm_, "_TARGET_WINDOW", -1);
  sq_pushinteger(vm_, static_cast<SQInteger>(target));
  sq_newslot(vm_, -3, SQFalse);
  sq_pushstring(vm_, "_ON_EDITOR", -1);
  sq_pushbool(vm_, SQTrue);
  sq_newslot(vm_, -3, SQFalse);
  sq_pushstring(vm_, "_DEBUG", -1);
  sq_pushbool(vm_, SQTrue);
  sq_newslot(vm_, -3, SQFalse);
  sq_pushstring(vm_, "ExitApp", -1);
  sq_pushinteger(vm_, static_cast<SQInteger>(target));
  sq_newclosure(vm_, &ExitAppNative, 1);
  sq_setnativeclosurename(vm_, -1, "ExitApp");
  sq_newslot(vm_, -3, SQFalse);
  sq_pop(vm_, 1);
}

// Until a script sets a camera of its own, draws go through a pixel-space
// view-projection over the whole back buffer.
void CScene::SetViewTransform() {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (graphics_) graphics_->GetBackBufferSize(&width, &height);
  if (Act::IGraphics* act = Act::GetGraphics()) {
    const Act::Size size = act->GetRenderTargetSize();
    if (size.width > 0 && size.height > 0) {
      width = static_cast<std::uint32_t>(size.width);
      height = static_cast<std::uint32_t>(size.height);
    }
  }
  try {
    auto camera = std::make_shared<Corvel::Camera2D>(vm_);
    camera->left = 0;
    camera->top = 0;
    camera->right = static_cast<float>(width);
    camera->bottom = static_cast<float>(height);
    camera->width = static_cast<float>(width);
    camera->height = static_cast<float>(height);
    camera->depth = static_cast<float>(std::max(width, height));
    camera->UpdateViewProjectionMatrix();
  } catch (const Sqrat::Exception& e) {
    host::DebugOutput(("start-up camera: " + e.Message() + "\n").c_str());
  }
}

// The boot scripts run inside an act of the scene's own, so they see the act
// script environment (CompileFile among it) and get an Update call each frame.
void CScene::RunBootAct() {
  bootAct_ = std::make_unique<Act::ActData>();
  bootAct_->stName = "SystemAct";
  const std::string text = "::CompileFile <- CompileFile;" + bootScript_ +
                           "CompileFile(\"data/script/boot.nut\", getroottable());"
                           "CompileFile(\"data/script/global.nut\", getroottable());"
                           "try{" +
                           startScript_ + "} catch(_e) { print(\"初期化関数でエラーが発生しました [\"+_e+\"]\"); }";
  bootAct_->globalScript.SetSource(text.data(), static_cast<int>(text.size()));
  bootController_ = std::make_unique<Act::ActController>(bootAct_.get());
  bootPlayer_ = bootController_->CreatePlayer(vm_);
  // No table: the act gets its own table in the root, ::SystemAct.
  if (bootPlayer_) bootPlayer_->AttachVM(vm_, nullptr, false);
}

void CScene::AppendVersionToCaption() {
  const SQInteger top = sq_gettop(vm_);
  sq_pushroottable(vm_);
  sq_pushstring(vm_, "VERSION", -1);
  const SQChar* version = nullptr;
  SQInteger length = 0;
  if (SQ_SUCCEEDED(sq_get(vm_, -2)) && sq_gettype(vm_, -1) == OT_STRING &&
      SQ_SUCCEEDED(sq_getstring(vm_, -1, &version))) {
    length = sq_getsize(vm_, -1);
  } else {
    sq_reseterror(vm_);
  }
  if (version != nullptr && length > 0 && window_ != nullptr && host::IsWindow(windowId_)) {
    // Scripts hold Shift-JIS text; the window takes UTF-8.
    const std::string text = host::text::Cp932ToUtf8(std::string_view(version, static_cast<std::size_t>(length)));
    window_->Host().SetTitle(window_->Host().GetTitle() + " - " + text);
  }
  sq_settop(vm_, top);
}

// Where the back buffer is shown in the window, so the cursor is reported in
// back-buffer pixels: scaled to fit, centred.
void CScene::ShowInputViewport() {
  if (!input_) return;
  std::uint32_t backWidth = static_cast<std::uint32_t>(clientWidth_);
  std::uint32_t backHeight = static_cast<std::uint32_t>(clientHeight_);
  if (graphics_) graphics_->GetBackBufferSize(&backWidth, &backHeight);
  int windowWidth = clientWidth_;
  int windowHeight = clientHeight_;
  if (window_ != nullptr && window_->Host().GetSdlWindow() != nullptr)
    SDL_GetWindowSize(window_->Host().GetSdlWindow(), &windowWidth, &windowHeight);
  host::input::Viewport viewport;
  viewport.backBufferWidth = static_cast<std::int32_t>(backWidth);
  viewport.backBufferHeight = static_cast<std::int32_t>(backHeight);
  if (backWidth == 0 || backHeight == 0 || windowWidth <= 0 || windowHeight <= 0) {
    viewport.width = windowWidth;
    viewport.height = windowHeight;
  } else {
    const double scale = std::min(double(windowWidth) / backWidth, double(windowHeight) / backHeight);
    viewport.width = static_cast<std::int32_t>(backWidth * scale);
    viewport.height = static_cast<std::int32_t>(backHeight * scale);
    viewport.x = (windowWidth - viewport.width) / 2;
    viewport.y = (windowHeight - viewport.height) / 2;
  }
  input_->SetViewport(viewport);
}

/* ---- frame hooks ---- */

void CScene::SetRootInteger(const char* name, SQInteger value) {
  sq_pushroottable(vm_);
  sq_pushstring(vm_, name, -1);
  sq_pushinteger(vm_, value);
  sq_newslot(vm_, -3, SQFalse);
  sq_pop(vm_, 1);
}

void CScene::OnUpdate() {
  if (resetPending_.load()) {
    updateParked_ = true;
    return;
  }
  // Nothing moves until the draw thread has switched the screen mode; saying
  // which mode this update stood still for lets the draw thread start the
  // switch, whose reset reads what scripts write (render-target sizes).
  const bool requested = requestedFullscreen_.load();
  if (requested != currentFullscreen_.load()) {
    updateParkedForMode_ = requested ? kParkedForFullscreen : kParkedForWindow;
    return;
  }
  if (vm_ == nullptr) return;
  SetRootInteger("sys_fps", GetFps());
  SetRootInteger("sys_frame", GetFrameCount());
  SetRootInteger("sys_skipframe", GetSkipFrameCount());
  if (system_) system_->Update();
  if (bootAct_) bootAct_->globalScript.CallUpdate();
  actHost_.Update();
}

void CScene::OnPrepareDraw() {
  // While a reset is pending the UI thread is rebuilding what preparing a
  // frame uploads to (glyph caches, textures); the draw parks instead.
  if (resetPending_.load()) return;
  actHost_.PrepareRender();
}

bool CScene::SwitchScreenMode() {
  const bool requested = requestedFullscreen_.load();
  if (requested == currentFullscreen_.load()) return true;
  // An update that began before the request may still be running scripts: the
  // switch waits for a later frame, once an update has seen the request and
  // stood still. Every update after that one stands still too, until the mode
  // is current. (Waiting here could wait for an update that only this draw's
  // end makes due.)
  if (updateParkedForMode_.load() != (requested ? kParkedForFullscreen : kParkedForWindow)) return false;
  for (int attempt = 0; attempt < kModeSwitchTries; ++attempt) {
    if (graphics_ && graphics_->SetFullscreen(requested)) {
      currentFullscreen_ = requested;
      ShowInputViewport();
      return true;
    }
    if (hooks_->sleepMs)
      hooks_->sleepMs(kModeSwitchRetryMs);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(kModeSwitchRetryMs));
  }
  std::fputs(kModeSwitchTimeOutText, stdout);
  std::fflush(stdout);
  return false;
}

void CScene::OnDraw() {
  if (hooks_->beforeDraw) hooks_->beforeDraw();
  if (resetPending_.load()) {
    drawParked_ = true;
    return;
  }
  if (!SwitchScreenMode()) return;

  Act::IGraphics* act = Act::GetGraphics();
  if (act == nullptr) return;
  std::uint32_t backWidth = 0;
  std::uint32_t backHeight = 0;
  if (graphics_) graphics_->GetBackBufferSize(&backWidth, &backHeight);
  const int letterbox = static_cast<int>(backHeight) - clientHeight_;
  const float half = static_cast<float>(letterbox) / 2.0f;

  act->Clear(0, nullptr, host::gpu::CLEAR_TARGET | host::gpu::CLEAR_ZBUFFER, 0, 1.0f, 0);
  act->SetRenderState(host::gpu::RS_ALPHABLENDENABLE, 1);
  if (host::IsWindow(windowId_) && act->BeginScene() == Act::S_OK) {
    actHost_.Render(0.0f, half);
    act->SetBlend(1);
    act->SetAlphaBlend(true, false);
    if (auto* backEnd = dynamic_cast<Act::CActDX_QVCommon*>(act)) {
      if (std::shared_ptr<host::gpu::Device> device = backEnd->Device())
        device->SetTextureStageState(0, host::gpu::TSS_ALPHAOP, host::gpu::TOP_MODULATE);
    }
    auto* shape = dynamic_cast<Act::IGraphicsShape*>(act);
    if (shape != nullptr && letterbox > 0) {
      const float width = static_cast<float>(clientWidth_);
      shape->FillRect(0.0f, 0.0f, width, half, kBarColour);
      shape->FillRect(0.0f, static_cast<float>(backHeight) - half, width, kBarBottom, kBarColour);
    }
    act->EndScene();
    ++drawnFrames_;
    if (hooks_->afterDraw) {
      DrawnFrame frame;
      frame.frame = drawnFrames_;
      frame.readPixels = [this](std::vector<std::uint32_t>& pixels, std::uint32_t& width, std::uint32_t& height) {
        return ReadBackBuffer(pixels, width, height);
      };
      hooks_->afterDraw(frame);
    }
  }

  const bool printScreen =
      hooks_->keyDown ? hooks_->keyDown(host::vk::kSnapshot) : host::GetAsyncKeyState(host::vk::kSnapshot);
  printScreenCount_ = printScreen ? printScreenCount_ + 1 : 0;
  if (printScreenCount_ == 1) TakeScreenshot();

  act->Present(nullptr, nullptr, windowId_, nullptr, 0);
}

bool CScene::PathExists(const std::string& path) const {
  if (hooks_->pathExists) return hooks_->pathExists(path);
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool CScene::ReadBackBuffer(std::vector<std::uint32_t>& pixels, std::uint32_t& width, std::uint32_t& height) {
  if (!graphics_ || !graphics_->GetDevice()) return false;
  std::shared_ptr<host::gpu::Device> device = graphics_->GetDevice()->GetDevice9();
  if (!device) return false;
  std::vector<std::uint8_t> bytes;
  if (device->GetRenderTargetData(device->GetBackBuffer(), &bytes, &width, &height) != host::gpu::kOk) return false;
  if (bytes.size() < std::size_t(width) * height * 4) return false;
  pixels.resize(std::size_t(width) * height);
  std::memcpy(pixels.data(), bytes.data(), pixels.size() * 4);
  return true;
}

// The whole back buffer as "ss/NNNNN.jpg" under the first free number.
void CScene::TakeScreenshot() {
  struct stat info;
  if (::stat("ss", &info) != 0 || !S_ISDIR(info.st_mode)) {
    ShowBox(kNoScreenshotFolderText);
    return;
  }
  std::string name;
  for (int number = 1; number <= kMaxScreenshots; ++number) {
    char buffer[100];
    std::snprintf(buffer, sizeof buffer, "ss/%05d.jpg", number);
    if (!PathExists(buffer)) {
      name = buffer;
      break;
    }
  }
  if (name.empty()) {
    ShowBox(kScreenshotsFullText);
    return;
  }
  std::vector<std::uint32_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!ReadBackBuffer(pixels, width, height)) {
    ShowBox(kBackBufferFailedText);
    return;
  }
  host::PixelView view;
  view.pixels = reinterpret_cast<const std::uint8_t*>(pixels.data());
  view.width = static_cast<int>(width);
  view.height = static_cast<int>(height);
  view.pitch = static_cast<std::ptrdiff_t>(width) * 4;
  view.order = host::PixelOrder::Bgra;
  host::SaveJpegFile(name.c_str(), view, kJpegQuality);
}

void CScene::ShowBox(const char* text) {
  // The UI thread shows it (the draw thread waits, as a modal box would make it);
  // a window that is gone cannot, and the text goes to the debug output instead.
  if (windowId_ == 0 || !host::SendMessage(windowId_, kShowBoxMessage, reinterpret_cast<host::WParam>(text),
                                           static_cast<host::LParam>(windowId_))) {
    host::DebugOutput((std::string("[") + kErrorCaption + "] " + text + "\n").c_str());
  }
}

/* ---- exit hook ---- */

void CScene::OnExit() {
  if (vm_ == nullptr) return;
  // Kept until the VM closes: what "clear();" drops still releases its handles.
  std::shared_ptr<Corvel::System> system = std::move(system_);
  if (system) {
    system->KeepVmAfterShutdown();
    system->Shutdown();
  }
  actHost_.ClearActs();
  if (bootPlayer_) {
    bootPlayer_->Detach();
    bootPlayer_.reset();
  }
  // The boot act's script holds references into the VM.
  if (bootAct_) bootAct_->globalScript.ReleaseCallbacks();
  try {
    Act::SqratEx::LocalScript script(vm_);
    script.CompileString("clear();", "");
    script.Run(Sqrat::RootTable(vm_));
  } catch (const Sqrat::Exception&) {
  }
  if (system) system->DetachVm();
  system.reset();
  try {
    sq_close(vm_);
  } catch (...) {
    host::DebugOutput(kCloseFailedText);
  }
  vm_ = nullptr;
  if (eventObserver_ != 0) {
    host::RemoveEventObserver(eventObserver_);
    eventObserver_ = 0;
  }
  if (input_) input_->Release();
  if (sound_) sound_->Release();
}

namespace app {

SceneHandle MakeSceneHandle(std::shared_ptr<CScene> scene) {
  SceneHandle handle;
  if (!scene) return handle;
  CScene* raw = scene.get();
  handle.toggleScreenMode = [raw] { raw->ToggleScreenMode(); };
  handle.requestDeviceReset = [raw] { return raw->RequestDeviceReset(); };
  handle.endDeviceReset = [raw] { raw->EndDeviceReset(); };
  handle.loop = std::move(scene);
  return handle;
}

}  // namespace app
