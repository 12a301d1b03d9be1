#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/binding/RecordWriter.h"
#include "act/document/ActData.h"
#include "act/document/ImageResource.h"
#include "act/document/RenderTarget.h"
#include "act/document/ResourceInfo.h"
#include "platform/files/PackageFileSystem.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "platform/host/window/Process.h"
#include "tests/act/document/ActFixtures.h"
#include "tests/act/document/ScriptTestSupport.h"
#include "tests/act/document/StandInLayout.h"
#include "tests/act/layouts/RecordingActGraphics.h"
#include "tests/platform/files/FilesTestSupport.h"

namespace {

using Act::ResourceInfo;
using Act::TextureResourceInfo;

// Sets the program's folder for one test and puts the old one back.
class ExecutableDirectoryScope {
 public:
  explicit ExecutableDirectoryScope(const std::string& dir) : old_(host::Process::ExecutableDirectory()) {
    host::Process::SetExecutableDirectory(dir);
  }
  ~ExecutableDirectoryScope() { host::Process::SetExecutableDirectory(old_); }

 private:
  std::string old_;
};

class Descriptors : public ::testing::Test {
 protected:
  void SetUp() override { ActTest::RegisterTestClasses(); }
};

TEST_F(Descriptors, GetFullPath) {
  const std::string cwd = host::Process::GetCurrentDirectory();
  struct Case {
    const char* path;
    const char* base;
    std::string expected;
  } cases[] = {
      {"C:\\a\\b.png", nullptr, "C:/a/b.png"},
      {"/abs/./b.png", "data", "/abs/./b.png"},  // absolute paths stay as written
      {"img/b.png", "data", "data/img/b.png"},
      {"img\\b.png", "data", "data/img/b.png"},
      {"img/b.png", "data/", "data/img/b.png"},
      {"img/../b.png", nullptr, cwd + "/b.png"},
      {"a", nullptr, cwd + "/a"},  // a one-byte path is relative
      {"", "", ""},                // the system call fails on an empty name
      // 表 (0x95 0x5C) and ソ (0x83 0x5C) end in the byte of '\\', which is no separator there.
      {"C:\\data\\img\\\x95\x5C\x8E\xA6.png", nullptr, "C:/data/img/\x95\x5C\x8E\xA6.png"},
      {"\x83\x5C\\x.png", "d", "d/\x83\x5C/x.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TextureResourceInfo info;
    info.stFilePath = c.path;
    info.GetFullPath(c.base);
    EXPECT_EQ(info.stFilePath, c.expected);
  }
}

TEST_F(Descriptors, MakeRelativePath) {
  struct Case {
    const char* target;
    const char* base;
    const char* expected;
  } cases[] = {
      {"C:/game/bin/data/a.png", "C:/game/bin", "data/a.png"},
      {"C:/game/img/b.png", "C:/game/bin", "../img/b.png"},
      {"D:/x.png", "C:/game/bin", "D:/x.png"},
      {"c:\\game\\bin\\a.png", "C:/game/bin", "c:\\game\\bin\\a.png"},  // drive letters compare as bytes
      {"C:/game/bin", "C:/game/bin", ""},
      {"C:/game", "C:/game/bin", "../"},
      {"relative/a.png", "C:/game/bin", "relative/a.png"},
      {"/game/bin/data/a.png", "/game/bin", "data/a.png"},
      {"/game/img/b.png", "/game/bin/", "../img/b.png"},  // a trailing '/' adds no segment
      {"/other/x.png", "/game/bin", "../../other/x.png"},
      {"/game/bin/data/\x95\x5C.png", "/game/bin", "data/\x95\x5C.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResourceInfo::MakeRelativePath(c.target, c.base), c.expected) << c.target;
}

TEST_F(Descriptors, RecordsStorePathsRelativeToTheProgram) {
  ExecutableDirectoryScope exe("/game/bin");
  TextureResourceInfo info;
  info.resourceID = 9;
  info.stFilePath = "/game/bin/data/a.png";
  Act::MemoryFileIO out;
  ASSERT_TRUE(info.Save(&out));
  EXPECT_EQ(info.stFilePath, "/game/bin/data/a.png");  // whole again in memory
  const std::vector<uint8_t> expected = [] {
    Act::RecordBuilder r;
    r.Unsigned("resourceID", 9).Str("stFileExt", "").Str("stFilePath", "data/a.png");
    std::vector<uint8_t> bytes = r.Bytes();
    bytes.erase(bytes.begin());  // descriptor records have no flag byte
    return bytes;
  }();
  EXPECT_EQ(out.Bytes(), expected);

  ExecutableDirectoryScope moved("/moved/bin");
  struct Case {
    const char* stored;
    const char* loaded;
  } cases[] = {
      {"data/a.png", "/moved/bin/data/a.png"},
      {"/data/a.png", "/moved/bin/data/a.png"},  // a leading separator from other writers
      {"../img/b.png", "/moved/img/b.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Act::RecordBuilder r;
    r.Unsigned("resourceID", 1).Str("stFileExt", "").Str("stFilePath", c.stored);
    std::vector<uint8_t> bytes = r.Bytes();
    bytes.erase(bytes.begin());
    TextureResourceInfo loaded;
    Act::MemoryFileIO in(bytes);
    ASSERT_TRUE(loaded.Load(&in, 7));  // descriptors do not look at the version
    EXPECT_EQ(loaded.stFilePath, c.loaded);
  }
}

TEST_F(Descriptors, MeshArrays) {
  Act::IFSResourceInfo mesh;
  mesh.Resize(5, 6);
  mesh.positions[4] = {1, 2, 3};
  mesh.Resize(3, 0);
  EXPECT_EQ(mesh.positions.size(), 3u);
  EXPECT_TRUE(mesh.indices.empty());
  mesh.Resize(4, -2);  // a negative count counts as 0
  EXPECT_EQ(mesh.positions[3], (std::array<float, 3>{0, 0, 0}));
  mesh.indices = {0, 1, 2};
  mesh.positions[1] = {1.5f, -2, 0.25f};

  Act::MemoryFileIO out;
  ASSERT_TRUE(mesh.Save(&out));
  Act::IFSResourceInfo back;
  Act::MemoryFileIO in(out.Bytes());
  ASSERT_TRUE(back.Load(&in, 1));
  EXPECT_EQ(back.positions, mesh.positions);
  EXPECT_EQ(back.indices, mesh.indices);

  // A vertex count the stream cannot hold fails before anything is allocated.
  std::vector<uint8_t> huge = out.Bytes();
  const size_t recordEnd = huge.size() - (4 + 4 * 12 + 4 + 3 * 4);
  huge[recordEnd + 3] = 0x40;
  Act::IFSResourceInfo bad;
  Act::MemoryFileIO hugeIn(huge);
  EXPECT_FALSE(bad.Load(&hugeIn, 1));
  EXPECT_TRUE(bad.Unload());
}

// Image and texture loads through the act back end over the recording device, logged.
class TextureLoads : public Descriptors {
 protected:
  void SetUp() override {
    Descriptors::SetUp();
    // Texture files are decoded by the device's resource factory.
    QV4::InstallResourceFactory();
    device_ = std::make_unique<Act::test::RecordingActGraphics>();
    QV4::SetResourceFactoryMaker(nullptr);
    ASSERT_TRUE(device_->Ok());
    log_ = std::make_unique<Act::test::GraphicsCallLog>(device_->Graphics());
    previous_ = *Act::GetGraphicsRef();
    *Act::GetGraphicsRef() = log_.get();
  }
  void TearDown() override {
    *Act::GetGraphicsRef() = previous_;
    log_.reset();
    device_.reset();
    QV4::SetPackageFileSystem(nullptr);
  }
  // A package in the scratch folder holding one 32-bit bitmap.
  void InstallPackage(const std::string& name, uint32_t w, uint32_t h) {
    std::vector<uint8_t> b(54 + size_t(w) * h * 4, 0);
    std::fill(b.begin() + 54, b.end(), 0xFF);
    auto le32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b[0] = 'B';
    b[1] = 'M';
    le32(2, uint32_t(b.size()));
    le32(10, 54);
    le32(14, 40);
    le32(18, w);
    le32(22, h);
    b[26] = 1;
    b[28] = 32;
    le32(30, 0);
    QV4::PackageWriter writer;
    writer.AddFile(name, std::move(b));
    QV4::test::WritePackage(dir_.Path("images.dat"), writer);
    packages_ = std::make_unique<QV4::PackageFileSystem>();
    ASSERT_TRUE(packages_->Load(dir_.Path("images.dat"), &QV4::test::Keys().publicKey)) << packages_->LastError();
    QV4::SetPackageFileSystem(packages_.get());
  }
  std::vector<std::string> Loads() const {
    std::vector<std::string> out;
    for (const std::string& c : log_->calls)
      if (c.rfind("LoadTexture ", 0) == 0) out.push_back(c.substr(12));
    return out;
  }

  ActTest::ScratchDir dir_;
  std::unique_ptr<Act::test::RecordingActGraphics> device_;
  std::unique_ptr<Act::test::GraphicsCallLog> log_;
  std::unique_ptr<QV4::PackageFileSystem> packages_;
  Act::IGraphics* previous_ = nullptr;
};

TEST_F(TextureLoads, ExtensionsAreTriedInOrderThroughAbsolutePaths) {
  InstallPackage("img/b.bmp", 8, 4);
  const std::string base = dir_.Path("");
  const std::string root = base.back() == '/' ? base.substr(0, base.size() - 1) : base;
  TextureResourceInfo info;
  info.stFilePath = "img/b.png";
  ASSERT_TRUE(info.Load(root.c_str(), false)) << ::testing::PrintToString(Loads());
  EXPECT_EQ(Loads(), (std::vector<std::string>{root + "/img/b.dds", root + "/img/b.png", root + "/img/b.bmp"}));
  EXPECT_EQ(info.GetWidth(), 8);
  EXPECT_EQ(info.GetHeight(), 4);
  EXPECT_EQ(info.stFilePath, root + "/img/b.png");  // keeps its extension

  log_->calls.clear();
  EXPECT_TRUE(info.Load(root.c_str(), false));  // already holds a texture: no file is read
  EXPECT_TRUE(Loads().empty());

  TextureResourceInfo missing;
  missing.stFilePath = "img/none.png";
  EXPECT_FALSE(missing.Load(root.c_str(), true));
  EXPECT_EQ(Loads().size(), 4u);
  EXPECT_EQ(Loads().back(), root + "/img/none");
  EXPECT_FALSE(missing.Unload());
  EXPECT_TRUE(info.Unload());
  EXPECT_EQ(info.GetWidth(), 8);  // the last size stays
}

TEST_F(TextureLoads, ImageResourcesTakeTheSizeAndShareTheCellWithClones) {
  InstallPackage("img/b.bmp", 8, 4);
  const std::string root = dir_.Path("x").substr(0, dir_.Path("x").size() - 2);
  Act::ImageResource fresh;
  EXPECT_FALSE(fresh.LoadTexture(root.c_str()));  // no texture name: nothing changes
  EXPECT_EQ(fresh.image_width, 256);
  fresh.stTextureName = "img/b";
  ASSERT_TRUE(fresh.LoadTexture(root.c_str()));
  EXPECT_EQ(fresh.image_width, 8);
  EXPECT_EQ(fresh.src_width, 8.0f);
  EXPECT_EQ(fresh.src_height, 4.0f);

  std::shared_ptr<Act::Resource> clone = fresh.Clone();
  auto* copy = dynamic_cast<Act::ImageResource*>(clone.get());
  ASSERT_TRUE(copy);
  EXPECT_NE(clone, fresh.SelfRef());
  EXPECT_TRUE(copy->texture.SharesCellWith(fresh.texture));
  EXPECT_EQ(copy->stTextureName, "img/b");

  // A saved rectangle survives LoadTexture; a failing load keeps the size but not the texture.
  copy->autoSourceRect = false;
  copy->src_width = 2;
  ASSERT_TRUE(copy->LoadTexture(root.c_str()));
  EXPECT_EQ(copy->src_width, 2.0f);
  copy->stTextureName = "img/none";
  EXPECT_FALSE(copy->LoadTexture(root.c_str()));
  EXPECT_EQ(copy->image_width, 8);
  EXPECT_FALSE(copy->texture.HasTexture());
  EXPECT_TRUE(fresh.texture.HasTexture());
  clone->DetachSelf();
}

TEST_F(TextureLoads, DocumentLoadsImagesAndReleasesThemOnDeviceLoss) {
  InstallPackage("img/b.bmp", 8, 4);
  const std::string root = dir_.Path("x").substr(0, dir_.Path("x").size() - 2);
  ActTest::ActFile file;
  file.Image(1, "img", "img/b.png");
  Act::MemoryFileIO in(file.Body());
  std::unique_ptr<Act::ActData, void (*)(Act::ActData*)> doc(new Act::ActData, [](Act::ActData* d) { d->Release(); });
  ASSERT_TRUE(doc->Load(&in, 1));
  ASSERT_TRUE(doc->LoadResources(root.c_str()));
  auto* image = static_cast<Act::ImageResource*>(doc->resources[0].get());
  EXPECT_TRUE(image->texture.HasTexture());
  EXPECT_EQ(image->src_width, 4.0f);  // the stored rectangle, not the image's
  ASSERT_TRUE(doc->ReleaseTextures());
  EXPECT_FALSE(image->texture.HasTexture());
  ASSERT_TRUE(doc->RestoreTextures());
  EXPECT_TRUE(image->texture.HasTexture());
}

// A file loaded over a render target's buffer is what a device loss releases; the reset puts a
// new, empty buffer of the image's size (as it is at the reset) in its place, and the next load
// shows the file again.
TEST_F(TextureLoads, ARenderTargetShowingAFileGetsAnEmptyBufferBackAfterAReset) {
  InstallPackage("img/b.bmp", 8, 4);
  const std::string root = dir_.Path("x").substr(0, dir_.Path("x").size() - 2);
  auto* target = new Act::RenderTarget;
  std::shared_ptr<Act::Resource> owner = target->SelfRef();
  target->DetachSelf();
  ASSERT_TRUE(target->CreateBuffer(16, 16, 21));
  ASSERT_TRUE(target->BackupContents());  // of the buffer's size: it does not fit the file's
  target->stTextureName = "img/b";
  ASSERT_TRUE(target->LoadTexture(root.c_str()));
  ASSERT_TRUE(target->CurrentTexture().HasTexture());
  EXPECT_FALSE(target->CurrentTexture().Get().Texture()->IsRenderTarget());

  testing::internal::CaptureStdout();  // the back end reports loss and reset there
  device_->Graphics().Graphics()->NotifyLost();
  EXPECT_FALSE(target->CurrentTexture().HasTexture());
  log_->calls.clear();
  ASSERT_TRUE(device_->Graphics().Graphics()->Reset());
  testing::internal::GetCapturedStdout();
  const Act::ResourceHandle now = target->CurrentTexture().Get();
  ASSERT_TRUE(now.Texture());
  EXPECT_TRUE(now.Texture()->IsRenderTarget());
  EXPECT_EQ(now.Texture()->Format(), 21u);
  EXPECT_EQ(now.Texture()->Width(0), 8u);
  EXPECT_EQ(now.Texture()->Height(0), 4u);
  EXPECT_EQ(std::count(log_->calls.begin(), log_->calls.end(), "UpdateTexture"), 0);

  ASSERT_TRUE(target->LoadTexture(root.c_str()));
  ASSERT_TRUE(target->CurrentTexture().HasTexture());
  EXPECT_FALSE(target->CurrentTexture().Get().Texture()->IsRenderTarget());

  // The size is the image's at the reset, not at the load: a script may have changed it since.
  target->image_width = 12;
  target->image_height = 6;
  testing::internal::CaptureStdout();
  device_->Graphics().Graphics()->NotifyLost();
  ASSERT_TRUE(device_->Graphics().Graphics()->Reset());
  testing::internal::GetCapturedStdout();
  const Act::ResourceHandle resized = target->CurrentTexture().Get();
  ASSERT_TRUE(resized.Texture());
  EXPECT_EQ(resized.Texture()->Width(0), 12u);
  EXPECT_EQ(resized.Texture()->Height(0), 6u);
}

class ImageScripts : public Descriptors {};

TEST_F(ImageScripts, InstancesBindReadWriteAndDieWithTheResource) {
  ActTest::ScriptVM vm;
  auto* image = new Act::ImageResource;
  image->stName = "picture";
  image->image_width = 40;
  Sqrat::Table table(vm.vm());
  EXPECT_EQ(image->SetInTable(table, ""), Act::E_FAIL);
  EXPECT_EQ(image->RegisterScriptClass(nullptr), Act::E_INVALIDARG);
  EXPECT_EQ(image->BindToTable(Sqrat::Object(), "x"), Act::E_FAIL);
  ASSERT_EQ(image->BindToTable(table, nullptr), Act::S_OK);  // under stName
  Sqrat::RootTable(vm.vm()).Bind("res", table);

  Sqrat::Script script(vm.vm());
  script.CompileString(
      "res.picture.image_width += 2; res.picture.st_texture_path = \"img/x\";"
      "copyName <- res.picture.stTextureName;");
  script.Run();
  EXPECT_EQ(image->image_width, 42);
  EXPECT_EQ(image->stTextureName, "img/x");
  std::string copyName;
  ASSERT_TRUE(Sqrat::RootTable(vm.vm()).GetValue("copyName", copyName));
  EXPECT_EQ(copyName, "img/x");

  const SQInteger top = sq_gettop(vm.vm());
  EXPECT_EQ(image->PushInstance(vm.vm()), 1);
  EXPECT_EQ(sq_gettop(vm.vm()), top + 1);
  sq_settop(vm.vm(), top);

  image->DetachSelf();  // the resource is gone; the script's instance is not
  Sqrat::Script late(vm.vm());
  late.CompileString("res.picture.image_width = 1;");
  EXPECT_THROW(late.Run(), Sqrat::Exception);
}

}  // namespace

namespace {

TEST(ResourceLifetime, DefaultsVersionsAndSelfReference) {
  ActTest::RegisterTestClasses();
  auto* image = new Act::ImageResource;
  EXPECT_EQ(image->resourceID, -1);
  EXPECT_EQ(image->stName, "Resource#");
  EXPECT_EQ(image->image_width, 256);
  EXPECT_EQ(image->image_height, 256);
  EXPECT_EQ(image->src_width, 0.0f);
  EXPECT_TRUE(image->autoSourceRect);
  EXPECT_EQ(image->GetTextureName(), "");

  Act::MemoryFileIO out;
  ASSERT_TRUE(image->Save(&out));
  Act::ImageResource other;
  Act::MemoryFileIO v2(out.Bytes());
  EXPECT_FALSE(other.Load(&v2, 2));

  std::weak_ptr<Act::Resource> watch = image->SelfRef();
  std::shared_ptr<Act::Resource> outside = image->SelfRef();
  image->DetachSelf();
  EXPECT_FALSE(watch.expired());
  EXPECT_FALSE(image->SelfRef());
  outside.reset();
  EXPECT_TRUE(watch.expired());  // ended with the last outside copy (ASan checks it ends once)

  (new Act::ImageResource)->Release();  // never shared: Release ends it
  delete new Act::ImageResource;        // deleted directly: its self-reference does not end it again
}

}  // namespace
