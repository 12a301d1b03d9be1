#pragma once
// The script sound classes of the "corvel" table: a whole sound played once
// per Play, a looping Ogg Vorbis stream with fades, and a group volume. Each
// is a game object made by a script (shared pools); script calls come on the
// script thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sound/SoundPlayer.h"
#include "platform/sound/StreamingSoundPlayer.h"
#include "platform/sound/Volume.h"
#include "script/sqrat/sqrat.h"
#include "scripthost/system/Object.h"

namespace Corvel {

class SoundPlayer : public QV4::SoundPlayer, public Object {
 public:
  explicit SoundPlayer(HSQUIRRELVM vm);

  // Through the current package set; RawOpen reads plain disk files.
  bool Open(const std::string& name);
  bool RawOpen(const std::string& name);
  // Plays once; rewind starts from the beginning, else a playing sound
  // goes on from where it is.
  void Play(bool rewind);
  // A negative position is refused.
  void SetPos(int position);
};

// While a background fade runs the system keeps the player alive (one
// keep-alive entry, however many fades); the entry is handed back when the
// fade ends, or at once when Fade, SetVolume, Stop, Open or the final
// release interrupts it, so the player never outlives its scripts for long
// and is destroyed on the system's release thread when the fade drops it.
class StreamingSoundPlayer : public QV4::StreamingSoundPlayer, public BackgroundObject {
 public:
  explicit StreamingSoundPlayer(HSQUIRRELVM vm);

  bool Open(const std::string& name, bool loop);
  void Stop();
  // A negative position is refused.
  void SetPos(int milliseconds);
  void ScriptSetVolume(float volume);
  void ScriptFade(float volume, int milliseconds, float exponent);
  void FadeBackground(int milliseconds, float exponent);
  // Stops and forgets the stream (the system is shutting down).
  void FinalRelease() override;

  bool IsKept() const;

 private:
  // Shared with the completions of background fades, which run on fade
  // threads and must never touch a player that may be gone.
  struct Keep {
    std::mutex mutex;
    bool kept = false;  // guarded by mutex: the player is on the keep-alive list
    uint64_t fade = 0;  // guarded by mutex: the fade whose completion hands it back
    std::weak_ptr<StreamingSoundPlayer> self;
  };
  static void CompleteFade(const std::shared_ptr<Keep>& keep, uint64_t fade);
  // Ends the player's keep-alive entry (script thread).
  void HandBack();

  std::shared_ptr<Keep> keep_ = std::make_shared<Keep>();
};

class VolumeController : public QV4::VolumeController, public Object {
 public:
  explicit VolumeController(HSQUIRRELVM vm);
};

// Registers SoundPlayer, StreamingSoundPlayer and VolumeController, in that
// order, into table.
void RegisterSoundClasses(HSQUIRRELVM vm, Sqrat::Table& table);

}  // namespace Corvel
