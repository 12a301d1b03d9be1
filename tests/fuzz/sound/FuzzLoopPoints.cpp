/*
 * Hands any bytes, copied into a vector, to ParseLoopPoints with 44100 and discards the result.
 */
#include "platform/sound/LoopPoints.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  const QV4::LoopPoints points = QV4::ParseLoopPoints(file, 44100);
  (void)points;
  return 0;
}
