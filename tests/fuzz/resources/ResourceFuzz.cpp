// libFuzzer target over what the resource factory makes from bytes, on the
// recording device (no GPU): each input is read as effect text, then as a
// texture file (image or DDS, with a palette for 8-bit pictures) whose level 0
// is then read back as A8R8G8B8 texels, which decodes DXT blocks on the CPU.

#include "platform/graphics/device/D3D9Device.h"
#include "platform/graphics/image/Palette.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "platform/graphics/resources/TextureFile.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Fixture {
  std::shared_ptr<QV4::D3D9Device> device;
  std::shared_ptr<QV4::D3D9Resource> factory;
  QV4::Palette palette;
  std::string dir;

  Fixture() {
    QV4::DeviceHost host;
    host.backend = host::gpu::BackendKind::Recording;
    host.queryDisplay = [](host::gpu::DisplayInfo* out) {
      *out = host::gpu::DisplayInfo{1920, 1080, {{1280, 720}}};
      return true;
    };
    host.placeWindow = [](bool, std::uint32_t, std::uint32_t) { return true; };
    device = std::make_shared<QV4::D3D9Device>(host);
    if (!device->Create(nullptr, 640, 480, true)) __builtin_trap();
    factory = std::make_shared<QV4::D3D9Resource>(0u);
    factory->Initialize(device);
    palette.kind = 32;
    for (int i = 0; i < 256; ++i) {
      palette.colors16[i] = std::uint16_t(0x8000 | i * 97);
      palette.colors32[i] = 0xFF000000u | std::uint32_t(i * 0x010203);
    }
    dir = (std::filesystem::temp_directory_path() / "qvfuzz-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) __builtin_trap();
  }
  ~Fixture() {
    factory.reset();
    device.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  fixture.factory->CreateEffect(data, std::uint32_t(size));

  const std::string path = fixture.dir + "/texture.bin";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  std::uint32_t width = 0, height = 0;
  // Alternate inputs go without a palette, as pictures read straight from the disk do.
  const QV4::TextureRef texture =
      size % 2 == 0 ? fixture.factory->LoadTexture(path.c_str(), &fixture.palette, &width, &height, nullptr, nullptr)
                    : fixture.factory->LoadTextureFromDisk(path.c_str(), &width, &height);
  if (texture.resource && !QV4::IsNullTexture(texture)) {
    std::vector<std::uint8_t> pixels;
    QV4::ReadTexturePixels(*fixture.device->GetDevice9(), texture.Texture(), pixels, width, height);
  }
  return 0;
}
