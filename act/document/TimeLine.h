#pragma once
// Time lines of a layer: a begin time, a length, a key index and a list of number pairs. Read,
// written and copied with their layer; nothing else in the system uses their contents.

#include <cstdint>
#include <utility>
#include <vector>

#include "act/binding/Serializable.h"

namespace Act {

// Owned by its layer, which ends it with Release.
class TimeLine : public ISerializable {
 public:
  static Binder<TimeLine>& StaticBinder();

  bool Save(IFileIO* stream) override;
  bool Load(IFileIO* stream, int version) override;
  // A new time line owned by the caller.
  TimeLine* Clone() const;

  int32_t beginTime = 0;
  int32_t timeLength = 0;
  std::vector<std::pair<uint32_t, uint32_t>> keys;
  // A record without "keyIndex" keeps this value.
  int32_t keyIndex = 0;
};

}  // namespace Act
