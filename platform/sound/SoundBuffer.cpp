/*
 * Every caller gets a copy of one holder, built on first use.
 */
#include "platform/sound/SoundBuffer.h"

namespace QV4 {

SoundBufferRef GetEmptySoundBuffer() {
  static const SoundBufferRef empty = std::make_shared<ComResourceRefDevice>();
  return empty;
}

}  // namespace QV4
