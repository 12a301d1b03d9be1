/*
 * Holds the current output behind a mutex and passes loads and buffer requests to it, or answers
 * them with the empty holder when there is none.
 */
#include "platform/sound/Sound.h"

namespace QV4 {

std::shared_ptr<Sound> CreateSound() { return std::make_shared<Sound>(); }

bool Sound::Initialize(host::Window* window) {
  // Created outside the lock; a failed Create leaves any previous output in place.
  auto dsound = std::make_shared<DSound8>();
  if (!dsound->Create(window, 0)) return false;
  std::lock_guard lock(lock_);
  dsound_ = std::move(dsound);
  return true;
}

bool Sound::InitializeWithDevice(std::shared_ptr<host::audio::Device> device) {
  auto dsound = std::make_shared<DSound8>();
  if (!dsound->Create(std::move(device))) return false;
  std::lock_guard lock(lock_);
  dsound_ = std::move(dsound);
  return true;
}

void Sound::Release() {
  std::lock_guard lock(lock_);
  dsound_.reset();
}

std::shared_ptr<DSound8> Sound::GetDSound() const {
  std::lock_guard lock(lock_);
  // A copy, so callers use the output outside the lock and keep it alive through a concurrent
  // Release.
  return dsound_;
}

void Sound::Load(SoundBufferRef& out, const std::string& name, const PackageFileSystem* packages) {
  if (auto d = GetDSound())
    d->Load(out, name, packages);
  else
    out = GetEmptySoundBuffer();
}

void Sound::CreateBuffer(SoundBufferRef& out, uint32_t bytes, uint32_t samplesPerSec, uint32_t channels) {
  if (auto d = GetDSound())
    d->CreateBuffer(out, bytes, samplesPerSec, channels);
  else
    out = GetEmptySoundBuffer();
}

}  // namespace QV4
