/*
 * Saves, loads and copies a layer's time line: the binder record carries the three numbers, and
 * the key pairs follow as a 32-bit count and two 32-bit words a pair.
 */
#include "act/document/TimeLine.h"

namespace Act {

Binder<TimeLine>& TimeLine::StaticBinder() {
  static Binder<TimeLine> binder("TimeLine", ".?AVCActTimeLine@@", [](Binder<TimeLine>& b) {
    b.AddProperty("beginTime", &TimeLine::beginTime);
    b.AddProperty("keyIndex", &TimeLine::keyIndex);
    b.AddProperty("timeLength", &TimeLine::timeLength);
  });
  return binder;
}

bool TimeLine::Save(IFileIO* stream) {
  if (!StaticBinder().SaveRecord(this, stream)) return false;
  // The count goes first, then eight bytes a pair, the layout Load reads back.
  const uint32_t count = static_cast<uint32_t>(keys.size());
  if (!stream->WriteInt32(&count)) return false;
  for (const auto& [first, second] : keys)
    if (!stream->WriteInt32(&first) || !stream->WriteInt32(&second)) return false;
  return true;
}

bool TimeLine::Load(IFileIO* stream, int version) {
  if (!StaticBinder().LoadRecord(this, stream, version)) return false;
  uint32_t count = 0;
  if (!stream->ReadInt32(&count)) return false;
  // Eight bytes a pair: a count the stream cannot hold fails before anything is allocated.
  if (count > stream->Remaining() / 8) return false;
  // Loaded pairs are appended after any keys the time line already holds.
  keys.reserve(keys.size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t pair[2];
    if (!stream->Read(pair, sizeof pair)) return false;
    keys.emplace_back(pair[0], pair[1]);
  }
  return true;
}

TimeLine* TimeLine::Clone() const {
  // Copies every field into a new time line that the caller owns.
  auto* copy = new TimeLine;
  copy->beginTime = beginTime;
  copy->timeLength = timeLength;
  copy->keyIndex = keyIndex;
  copy->keys = keys;
  return copy;
}

}  // namespace Act
