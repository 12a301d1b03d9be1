/*
 * Implements the script sound classes over the QV4 players and binds them into a table. Plain
 * players open through the package set or from disk and play with an optional rewind. The
 * streaming player adds a keep-alive handshake. FadeBackground puts the player on the system's
 * background list once and tags each fade with a counter. A fade's completion, on the fade thread,
 * releases the player only if its tag still matches. HandBack, run by any playback-changing call,
 * bumps the counter and releases the player at once. Completions share only the Keep record, never
 * the player.
 */
#include "game/sound/SoundPlayers.h"

#include <cstdint>

#include "game/classes/ScriptInstance.h"
#include "platform/sound/SoundFiles.h"
#include "scripthost/system/PoolAllocator.h"
#include "scripthost/system/System.h"

namespace Corvel {

/* ---- SoundPlayer ---- */

SoundPlayer::SoundPlayer(HSQUIRRELVM vm) { AttachSystem(vm); }

bool SoundPlayer::Open(const std::string& name) {
  return QV4::SoundPlayer::Open(GetSound(), name, QV4::CurrentSoundPackages());
}

bool SoundPlayer::RawOpen(const std::string& name) { return QV4::SoundPlayer::Open(GetSound(), name, nullptr); }

void SoundPlayer::Play(bool rewind) {
  // HasBuffer guards both dereferences of buffer_ below.
  if (!HasBuffer()) return;
  if (rewind) (*buffer_)->SetCurrentPosition(0);
  (*buffer_)->Play(false);
}

void SoundPlayer::SetPos(int position) {
  if (position >= 0) QV4::SoundPlayer::SetPos(static_cast<uint32_t>(position));
}

/* ---- StreamingSoundPlayer ---- */

StreamingSoundPlayer::StreamingSoundPlayer(HSQUIRRELVM vm) { AttachSystem(vm); }

bool StreamingSoundPlayer::Open(const std::string& name, bool loop) {
  // Ends any pending background keep-alive before the stream is replaced, so an old fade cannot
  // release the new stream later.
  HandBack();
  return QV4::StreamingSoundPlayer::Open(name, GetSound(), loop);
}

void StreamingSoundPlayer::Stop() {
  HandBack();
  QV4::StreamingSoundPlayer::Stop();
}

void StreamingSoundPlayer::SetPos(int milliseconds) {
  if (milliseconds >= 0) QV4::StreamingSoundPlayer::SetPos(static_cast<uint32_t>(milliseconds));
}

void StreamingSoundPlayer::ScriptSetVolume(float volume) {
  HandBack();
  SetVolume(volume);
}

void StreamingSoundPlayer::ScriptFade(float volume, int milliseconds, float exponent) {
  HandBack();
  // A negative duration is clamped to 0. Example: -50 ms becomes 0.
  Fade(volume, static_cast<uint32_t>(milliseconds < 0 ? 0 : milliseconds), exponent);
}

void StreamingSoundPlayer::FadeBackground(int milliseconds, float exponent) {
  // Script-made players are always shared; anything else is not kept.
  auto self = std::static_pointer_cast<StreamingSoundPlayer>(weak_from_this().lock());
  if (!self) {
    // Not shared, so nothing is kept: the fade runs without a completion.
    FadeOut(static_cast<uint32_t>(milliseconds < 0 ? 0 : milliseconds), exponent, nullptr);
    return;
  }
  bool add = false;
  uint64_t fade = 0;
  {
    std::lock_guard lock(keep_->mutex);
    // self is refreshed on every call, but only the first call while not kept adds the entry. Each
    // call takes a new fade number, so an earlier fade's completion is ignored. Example: two calls
    // take fades 1 and 2 and add the player once; completion 1 sees fade 2 and returns, and
    // completion 2 releases.
    keep_->self = self;
    add = !keep_->kept;
    keep_->kept = true;
    fade = ++keep_->fade;
  }
  // The system call happens outside the Keep lock, so the lock is never held across system code.
  if (add) GetSystem()->AddBackgroundObject(self);
  // Dropping the local reference leaves the system's entry as what keeps the player alive during
  // the fade.
  self.reset();
  // The completion holds only the shared keep record: a fade thread may
  // outlive the player's script side, never its keep-alive entry.
  FadeOut(static_cast<uint32_t>(milliseconds < 0 ? 0 : milliseconds), exponent,
          [keep = keep_, fade] { CompleteFade(keep, fade); });
}

void StreamingSoundPlayer::CompleteFade(const std::shared_ptr<Keep>& keep, uint64_t fade) {
  std::shared_ptr<StreamingSoundPlayer> player;
  {
    std::lock_guard lock(keep->mutex);
    if (!keep->kept || keep->fade != fade) return;  // handed back already
    keep->kept = false;
    // Alive: the keep-alive entry is still there.
    player = keep->self.lock();
  }
  if (!player) return;
  std::shared_ptr<ISystem> system = player->GetSystem();
  // Moved into the system's queue: the last reference goes on its release
  // thread, never here on the fade thread.
  if (system) system->ReleaseBackgroundObject(std::move(player));
}

void StreamingSoundPlayer::HandBack() {
  std::shared_ptr<StreamingSoundPlayer> player;
  {
    std::lock_guard lock(keep_->mutex);
    // A no-op when nothing is kept. Otherwise bumping fade makes the pending completion's tag
    // stale. Example: with fade 3 in flight, HandBack makes it 4, so completion 3 returns.
    if (!keep_->kept) return;
    keep_->kept = false;
    ++keep_->fade;
    player = keep_->self.lock();
  }
  // The release is done outside the lock, as in CompleteFade.
  if (player && GetSystem()) GetSystem()->ReleaseBackgroundObject(std::move(player));
}

void StreamingSoundPlayer::FinalRelease() {
  // The keep-alive entry goes before the stream is closed.
  HandBack();
  Close();
}

bool StreamingSoundPlayer::IsKept() const {
  std::lock_guard lock(keep_->mutex);
  return keep_->kept;
}

/* ---- VolumeController ---- */

VolumeController::VolumeController(HSQUIRRELVM vm) { AttachSystem(vm); }

/* ---- script classes ---- */

namespace {

void SoundPlayerSetVolume(SoundPlayer* player, float volume) { player->SetVolume(volume); }
void SoundPlayerStop(SoundPlayer* player) { player->QV4::SoundPlayer::Stop(); }
void VolumeControllerSetVolume(VolumeController* group, float volume) { group->SetVolume(volume); }
void StreamPlay(StreamingSoundPlayer* player) { player->Play(); }

// Add(value): a player or a group joins; anything else is ignored.
SQInteger AddNative(HSQUIRRELVM v) {
  VolumeController* self = InstanceAt<VolumeController>(v, 1);
  if (!self) return 0;
  std::shared_ptr<QV4::IVolume> member;
  // The first match wins: SoundPlayer, then StreamingSoundPlayer, then VolumeController. Each
  // needs a shared instance, so any other value adds nothing.
  if (auto p = SharedInstanceAt<SoundPlayer>(v, 2)) {
    member = p;
  } else if (auto s = SharedInstanceAt<StreamingSoundPlayer>(v, 2)) {
    member = s;
  } else if (auto g = SharedInstanceAt<VolumeController>(v, 2)) {
    member = g;
  }
  if (member) self->Add(member);
  return 0;
}

}  // namespace

void RegisterSoundClasses(HSQUIRRELVM vm, Sqrat::Table& table) {
  Sqrat::Class<SoundPlayer, Sqrat::SharedPoolAllocator<SoundPlayer>> player(vm, "SoundPlayer");
  player.Func("Open", &SoundPlayer::Open)
      .Func("RawOpen", &SoundPlayer::RawOpen)
      .Func("Play", &SoundPlayer::Play)
      .Func("Stop", &SoundPlayerStop)
      .Func("SetPos", &SoundPlayer::SetPos)
      .Func("SetVolume", &SoundPlayerSetVolume);
  table.Bind("SoundPlayer", player);

  Sqrat::Class<StreamingSoundPlayer, Sqrat::SharedPoolAllocator<StreamingSoundPlayer>> stream(vm,
                                                                                              "StreamingSoundPlayer");
  stream.Func("Open", &StreamingSoundPlayer::Open)
      .Func("RawOpen", &StreamingSoundPlayer::Open)
      .Func("Play", &StreamPlay)
      .Func("Stop", &StreamingSoundPlayer::Stop)
      .Func("SetPos", &StreamingSoundPlayer::SetPos)
      .Func("SetVolume", &StreamingSoundPlayer::ScriptSetVolume)
      .Func("Fade", &StreamingSoundPlayer::ScriptFade)
      .Func("FadeBackground", &StreamingSoundPlayer::FadeBackground);
  table.Bind("StreamingSoundPlayer", stream);

  Sqrat::Class<VolumeController, Sqrat::SharedPoolAllocator<VolumeController>> group(vm, "VolumeController");
  group.Func("SetVolume", &VolumeControllerSetVolume).SquirrelFunc("Add", &AddNative);
  table.Bind("VolumeController", group);
}

}  // namespace Corvel
