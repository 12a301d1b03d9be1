#pragma once
// Shared by the mesh, sprite and take-data tests: a package of files written by
// the project's own writers, installed as the process-wide package set for the
// life of the object, and a graphics system on the recording device (no GL)
// with the full resource factory, so textures load from that package.
#include "platform/files/PackageFileSystem.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "platform/host/gpu/RecordingBackend.h"
#include "tests/platform/files/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QV4::test {

struct PackageFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

class ScopedPackage {
 public:
  explicit ScopedPackage(const std::vector<PackageFile>& files) : previous_(GetPackageFileSystem()) {
    PackageWriter writer;
    for (const auto& f : files) writer.AddFile(f.name, f.bytes);
    const std::string path = dir_ / "test.dat";
    WritePackage(path, writer);
    set_ = std::make_unique<PackageFileSystem>();
    loaded_ = set_->Load(path, &Keys().publicKey);
    EXPECT_TRUE(loaded_) << set_->LastError();
    SetPackageFileSystem(set_.get());
  }
  ~ScopedPackage() { SetPackageFileSystem(previous_); }
  ScopedPackage(const ScopedPackage&) = delete;
  ScopedPackage& operator=(const ScopedPackage&) = delete;
  bool Loaded() const { return loaded_; }

 private:
  PackageFileSystem* previous_;
  TempDir dir_;
  std::unique_ptr<PackageFileSystem> set_;
  bool loaded_ = false;
};

inline DeviceHost RecordingHost() {
  DeviceHost h;
  h.backend = host::gpu::BackendKind::Recording;
  h.queryDisplay = [](host::gpu::DisplayInfo* out) {
    *out = host::gpu::DisplayInfo{1920, 1080, {{1280, 720}}};
    return true;
  };
  h.placeWindow = [](bool, std::uint32_t, std::uint32_t) { return true; };
  return h;
}

// A graphics system on the recording device with the texture-loading factory.
inline std::shared_ptr<Graphics> MakeRecordingGraphics() {
  InstallResourceFactory();
  auto graphics = CreateGraphics();
  graphics->SetDeviceHost(RecordingHost());
  const bool ok = graphics->Initialize(nullptr, 640, 480, true);
  SetResourceFactoryMaker(nullptr);
  EXPECT_TRUE(ok);
  return ok ? graphics : nullptr;
}

inline host::gpu::RecordingBackend& Recording(const std::shared_ptr<Graphics>& graphics) {
  return static_cast<host::gpu::RecordingBackend&>(graphics->GetDevice()->GetDevice9()->GetBackend());
}

}  // namespace QV4::test
