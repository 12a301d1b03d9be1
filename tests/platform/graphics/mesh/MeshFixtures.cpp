// Images for the mesh, sprite and take-data fixtures, kept apart from the
// package helpers because the image writers' names clash with theirs.
#include "tests/platform/graphics/image/ImageFixtures.h"

namespace QV4::test {

std::vector<std::uint8_t> QuadTexturePng() {
  PngDesc png;
  png.width = 2;
  png.height = 2;
  png.rows = {{255, 0, 0, 255, 0, 255, 0, 255}, {0, 0, 255, 255, 255, 255, 255, 255}};
  return WritePng(png);
}

std::vector<std::uint8_t> OnePixelBmp() {
  BmpDesc bmp;
  bmp.rows = {{0, 0, 255}};
  return WriteBmp(bmp);
}

std::vector<std::uint8_t> SolidPng(int width, int height, std::uint32_t argb) {
  PngDesc png;
  png.width = width;
  png.height = height;
  Bytes row;
  for (int x = 0; x < width; ++x) {
    row.push_back(std::uint8_t(argb >> 16));
    row.push_back(std::uint8_t(argb >> 8));
    row.push_back(std::uint8_t(argb));
    row.push_back(std::uint8_t(argb >> 24));
  }
  png.rows.assign(std::size_t(height), row);
  return WritePng(png);
}

}  // namespace QV4::test
