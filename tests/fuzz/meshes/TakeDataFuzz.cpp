// Take data readers of every version over arbitrary bytes. No graphics system
// and no transform receiver: textures and BM resources stay empty.
#include "game/animation/AnimationSet2D.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QV4::ByteCursor in(data, size);
  const std::int8_t version = in.I8();
  if (!in.ok()) return 0;
  const std::size_t start = in.Position();
  Corvel::AnimationSet2DEx set;
  if (version == 5) {
    Corvel::AnimationSet2D::LoadVersion5(nullptr, in, set, "chara/take.dat");
  } else if (version == 6) {
    Corvel::AnimationSet2D::LoadVersion6(nullptr, in, set, "chara/take.dat");
  } else if (version >= 7) {
    Corvel::AnimationSet2DEx::LoadVersion7(nullptr, in, set, "take.dat");
  } else {
    return 0;
  }
  // A second load of the same bytes chains onto the first one's takes.
  QV4::ByteCursor again(data, size);
  again.Seek(start);
  if (version == 6) Corvel::AnimationSet2D::LoadVersion6(nullptr, again, set, "take.dat");
  for (const auto& [id, take] : set.GetMotionTable())
    for (const Corvel::Actor2DTakeData* t = take; t; t = t->next)
      if (t->next == take) break;
  set.Clear();
  return 0;
}
