/*
 * Loads one sound into the inherited holder and keeps its volume as own volume times master,
 * applying the product on every change.
 */
#include "platform/sound/SoundPlayer.h"

namespace QV4 {

bool SoundPlayer::Open(const std::shared_ptr<ISound>& sound, const std::string& name,
                       const PackageFileSystem* packages) {
  sound_ = sound;
  SoundBufferRef loaded = GetEmptySoundBuffer();
  if (sound_) sound_->Load(loaded, name, packages);
  // If Load left no holder, the empty one is used, so buffer_ is never null.
  buffer_ = loaded ? std::move(loaded) : GetEmptySoundBuffer();
  if (HasBuffer()) ApplyVolume(buffer_, GetVolume());
  return HasBuffer();
}

void SoundPlayer::Stop() {
  if (HasBuffer()) (*buffer_)->Stop();
}

void SoundPlayer::SetPos(uint32_t position) {
  if (HasBuffer()) (*buffer_)->SetCurrentPosition(position);
}

void SoundPlayer::PlayBuffer(bool looping) {
  if (HasBuffer()) (*buffer_)->Play(looping);
}

float SoundPlayer::GetVolume() { return master_.load() * volume_.load(); }

void SoundPlayer::SetVolume(float v) {
  // Clamped before storing, then applied at once.
  volume_.store(ClampVolume(v));
  ApplyVolume(buffer_, GetVolume());
}

void SoundPlayer::SetMasterVolume(float v) {
  master_.store(ClampVolume(v));
  ApplyVolume(buffer_, GetVolume());
}

}  // namespace QV4
