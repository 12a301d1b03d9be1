// The images of the fixture package, made by the image writers of the image tests.
#include "tests/platform/graphics/image/ImageFixtures.h"
#include "tests/platform/graphics/resources/TextureFixtures.h"

#include "platform/graphics/image/QvbmImage.h"

#include <cstring>
#include <memory>

namespace QV4::test {

namespace {

// DXT blocks: all four texels of colour 0 (pure red), c0 > c1 so no transparency.
Bytes RedDxt1Block() { return {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0}; }
// DXT5: alpha 255 everywhere (alpha 0 = 255, indices 0), colour as above.
Bytes RedDxt5Block() { return {0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0}; }

Bytes QvbmFile(uint8_t depth, int width, int height, int pitch, const Bytes& pixels) {
  ImageData image;
  image.depth = depth;
  image.width = width;
  image.height = height;
  image.pitch = pitch;
  image.pixels = std::make_unique<uint8_t[]>(pixels.size());
  std::memcpy(image.pixels.get(), pixels.data(), pixels.size());
  return EncodeQvbmImage(image);
}

}  // namespace

std::vector<FixtureFile> FixtureFiles() {
  std::vector<FixtureFile> files;
  struct Adder {
    std::vector<FixtureFile>& files;
    void AddFile(const char* name, Bytes bytes) { files.push_back({name, std::move(bytes)}); }
  } w{files};
  // 24-bit BMP 2 x 2: red, pure green (made transparent), blue, white.
  BmpDesc bmp;
  bmp.bits = 24;
  bmp.width = 2;
  bmp.height = 2;
  bmp.rows = {{0, 0, 255, 0, 255, 0}, {255, 0, 0, 255, 255, 255}};
  w.AddFile("data/img/rgb24.bmp", WriteBmp(bmp));
  // 16-bit QVBM of odd width 3 (pitch 4): red, blue without alpha, green.
  w.AddFile("data/img/hi16.qvbm", QvbmFile(16, 3, 1, 4, {0x00, 0xFC, 0x1F, 0x00, 0xE0, 0x83, 0, 0}));
  // 8-bit QVBM: palette indices 1 and 2.
  w.AddFile("data/img/idx8.qvbm", QvbmFile(8, 2, 1, 4, {1, 2, 0, 0}));
  // RGBA PNG 2 x 1.
  PngDesc png;
  png.width = 2;
  png.rows = {{10, 20, 30, 40, 250, 240, 230, 255}};
  w.AddFile("data/img/rgba.png", WritePng(png));
  // 100 x 300 PNG for the size policies.
  PngDesc tall;
  tall.width = 100;
  tall.height = 300;
  tall.rows.assign(300, Bytes(400, 0x7F));
  w.AddFile("data/img/tall.png", WritePng(tall));
  // DDS files.
  DdsDesc dxt1;
  dxt1.blocks = RedDxt1Block();
  w.AddFile("data/img/dxt1.dds", WriteDds(dxt1));
  DdsDesc dxt5;
  dxt5.fourCc = static_cast<uint32_t>(DxtFormat::Dxt5);
  dxt5.width = 8;
  dxt5.height = 4;
  const Bytes block = RedDxt5Block();
  dxt5.blocks = block;
  dxt5.blocks.insert(dxt5.blocks.end(), block.begin(), block.end());
  w.AddFile("data/img/dxt5.dds", WriteDds(dxt5));
  DdsDesc cube = dxt1;
  cube.caps2 = 0x200 | 0xFC00;
  w.AddFile("data/img/cube.dds", WriteDds(cube));
  DdsDesc plain = dxt1;
  plain.fourCc = 0;
  w.AddFile("data/img/plain.dds", WriteDds(plain));
  // A PNG cut in the middle of its image data.
  PngDesc big;
  big.width = 16;
  big.height = 16;
  for (int y = 0; y < 16; ++y) {
    Bytes row(64);
    for (int i = 0; i < 64; ++i) row[i] = uint8_t(i * 37 + y * 11);
    big.rows.push_back(row);
  }
  Bytes cut = WritePng(big);
  cut.resize(cut.size() / 2);
  w.AddFile("data/img/corrupt.png", cut);
  w.AddFile("data/img/garbage.bmp", Bytes{'B', 'M', 1, 2, 3});
  return files;
}

}  // namespace QV4::test
