/*
 * Loads arbitrary bytes as a DDS image, then decodes each level it lists into a fresh image.
 */
#include "platform/graphics/image/DdsImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QV4::DdsImage dds;
  if (!QV4::LoadDdsImage(dds, std::span<const std::uint8_t>(data, size))) return 0;
  for (std::size_t level = 0; level < dds.levels.size(); ++level) {
    QV4::ImageData image;
    QV4::DecodeDdsLevel(dds, level, image);
  }
  return 0;
}
