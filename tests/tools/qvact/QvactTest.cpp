#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ActData.h"
#include "act/document/IFSMeshResource.h"
#include "act/document/ImageResource.h"
#include "platform/host/window/Process.h"
#include "tests/act/document/ScriptTestSupport.h"
#include "tests/act/document/StandInLayout.h"
#include "tilemap/TMXFileResource.h"
#include "tools/qvact/ActText.h"
#include "tools/qvact/ChipFile.h"

namespace {

using ActTest::ScratchDir;

using DocPtr = std::unique_ptr<Act::ActData, Act::ReleaseDeleter>;

const char* kDescription = R"(# a small act
act stName=sample screenWidth=800 loop=false
global <<END
function Init() { inits <- ("inits" in this) ? inits + 1 : 1; }
END
layer layerID=1 stName=root resourceID=3 dst_x=10
key beginFrame=0 activeLength=30 resourceID=3 layerX=10
layout StandInLayout alpha=0.5 label="two words"
key beginFrame=30 activeLength=10 layerX=20
timeline beginTime=5 pairs=1:2,3:4
script compile <<END
function Update() { updates <- ("updates" in this) ? updates + 1 : 1; }
END
layer layerID=2 parentID=1 stName=child dst_y=4
script <<END
function Init() { }
END
resource ImageResource resourceID=3 stName=picture stTextureName=img/a.png image_width=64
)";

class Qvact : public ::testing::Test {
 protected:
  void SetUp() override { ActTest::RegisterTestClasses(); }

  static std::vector<uint8_t> Build(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(qvact::BuildAct(text, "", bytes, error)) << error;
    return bytes;
  }
};

TEST_F(Qvact, BuildsATreeThatLoadsSavesAndDumpsBack) {
  ScratchDir dir;
  const std::vector<uint8_t> file = Build(kDescription);
  const std::string path = dir.Write("sample.act", std::string(file.begin(), file.end()));
  DocPtr doc(new Act::ActData);
  ASSERT_TRUE(doc->LoadFile(path.c_str(), false));
  EXPECT_EQ(doc->stName, "sample");
  EXPECT_EQ(doc->screenWidth, 800);
  EXPECT_FALSE(doc->loop);
  ASSERT_EQ(doc->layers.size(), 2u);
  auto root = doc->layers[0], child = doc->layers[1];
  EXPECT_EQ(child->parent.lock(), root);
  ASSERT_EQ(root->keyFrames.size(), 2u);
  auto* layout = dynamic_cast<ActTest::StandInLayout*>(root->keyFrames[0]->layout.get());
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->label, "two words");
  EXPECT_EQ(layout->alpha, 0.5f);
  EXPECT_EQ(root->keyFrames[1]->beginFrame, 30);
  ASSERT_EQ(root->timeLines.size(), 1u);
  EXPECT_EQ(root->timeLines[0]->keys.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(root->script.source[0]), 0xFA);
  ASSERT_EQ(doc->resources.size(), 1u);
  EXPECT_EQ(root->resource, doc->resources[0]);
  EXPECT_EQ(static_cast<Act::ImageResource&>(*doc->resources[0]).image_width, 64);

  // Save writes the file after its head.
  Act::MemoryFileIO saved;
  ASSERT_TRUE(doc->Save(&saved));
  EXPECT_EQ(saved.Bytes(), std::vector<uint8_t>(file.begin() + 12, file.end()));

  // dump, then build, gives the same bytes.
  std::string text, error;
  ASSERT_TRUE(qvact::DumpAct(file, text, error)) << error;
  EXPECT_EQ(Build(text), file);
}

// A file the program did not write (an extra head block, a layer stored without a name) comes
// back as the program saves its document: other bytes, the same document.
TEST_F(Qvact, DumpThenBuildKeepsTheLoadedDocument) {
  const std::vector<uint8_t> plain = Build(std::string(kDescription) + "layer stName=\"\"\n");
  // The head, an 8-byte block after it, then the rest (made whole and filled in: GCC 12
  // reports a false overflow for inserts at the end of this vector, GCC bug 106199).
  std::vector<uint8_t> file(plain.size() + 8);
  std::copy(plain.begin(), plain.begin() + 12, file.begin());
  file[8] = 8;  // the head's block length
  for (int i = 0; i < 8; ++i) file[12 + i] = uint8_t(i + 1);
  std::copy(plain.begin() + 12, plain.end(), file.begin() + 20);

  std::string text, error;
  ASSERT_TRUE(qvact::DumpAct(file, text, error)) << error;
  EXPECT_NE(text.find("stName=Layer_"), std::string::npos) << text;
  const std::vector<uint8_t> rebuilt = Build(text);
  EXPECT_NE(rebuilt, file);
  EXPECT_NE(rebuilt, plain);

  Act::MemoryFileIO in(std::vector<uint8_t>(file.begin() + 20, file.end()));
  DocPtr doc(new Act::ActData);
  doc->keepDebugLayers = true;
  ASSERT_TRUE(doc->Load(&in, 1));
  Act::MemoryFileIO saved;
  ASSERT_TRUE(doc->Save(&saved));
  EXPECT_EQ(std::vector<uint8_t>(rebuilt.begin() + 12, rebuilt.end()), saved.Bytes());
  std::string again;
  ASSERT_TRUE(qvact::DumpAct(rebuilt, again, error)) << error;
  EXPECT_EQ(again, text);
}

TEST_F(Qvact, StagedCopiesRunTheirBytecode) {
  ActTest::ScriptVM vm;  // outlives the scripts bound to it
  const std::vector<uint8_t> file = Build(kDescription);
  Act::MemoryFileIO in(std::vector<uint8_t>(file.begin() + 12, file.end()));
  DocPtr doc(new Act::ActData);
  ASSERT_TRUE(doc->Load(&in, 1));
  DocPtr copy(doc->Clone());
  Sqrat::Table table(vm.vm());
  Act::Script& script = copy->layers[0]->script;
  ASSERT_EQ(script.Run(table), Act::S_OK);
  ASSERT_EQ(script.CallUpdate(), Act::S_OK);
  ASSERT_EQ(script.CallUpdate(), Act::S_OK);
  EXPECT_EQ(vm.Int(table, "updates"), 2);
  script.ReleaseCallbacks();
}

TEST_F(Qvact, ErrorsNameTheirLineAndProduceNothing) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"act nosuch=1\n", "line 1: unknown property 'nosuch' of ActData"},
      {"act\nlayer layerID=x\n", "line 2: bad value 'x' for Layer.layerID"},
      {"key beginFrame=1\n", "line 1: key before any layer"},
      {"layer\nkey\nlayout TimeLine\n", "line 3: 'TimeLine' is not a layout class"},
      {"layer\nkey\nlayout SpriteLayout\nlayout SpriteLayout alpha=0.5\n", "line 4: a key frame has one layout"},
      {"layer\nkey\nlayout SpriteLayout\nkey\nlayout SpriteLayout\nlayout SpriteLayout\n",
       "line 6: a key frame has one layout"},
      {"resource KeyFrame\n", "line 1: 'KeyFrame' is not a resource class"},
      {"layer\nscript <<END\nx <- 1;\n", "line 2: script text has no closing END"},
      {"global compile <<END\nfunction (\nEND\n", "line 1: act:1: "},
      {"bogus\n", "line 1: unknown kind 'bogus'"},
      {"act stName=\"open\n", "line 1: quoted text is not closed"},
      // A stored text ends at its first zero byte: an empty one would come back as the default.
      {"act\nlayer stName=\"\\x00\"\n", "line 2: a zero byte cannot be stored in a value"},
      {"act stName=\"a\\x00b\"\n", "line 1: a zero byte cannot be stored in a value"},
      {std::string("act stName=a\0b\n", 15), "line 1: a zero byte cannot be stored in a value"},
      // A device would give script text without end.
      {"global file=/dev/zero\n", "line 1: cannot read script file '/dev/zero'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> bytes{1, 2, 3};
    std::string error;
    EXPECT_FALSE(qvact::BuildAct(c.text, "", bytes, error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
  }
}

// Every chip is written at the record size, so a size in gigabytes is refused before anything
// is written.
TEST_F(Qvact, ChipRecordSizeIsBounded) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(qvact::BuildChips("recordsize 4000000000\nchip id=1\nchip id=2\n", bytes, error));
  EXPECT_EQ(error, "line 1: a record size up to 65536 bytes is expected");
  EXPECT_TRUE(bytes.empty());
  ASSERT_TRUE(qvact::BuildChips("recordsize 65536\nchip id=1\n", bytes, error)) << error;
  EXPECT_GT(bytes.size(), 65536u);
}

TEST_F(Qvact, MeshLinesDescribeTheDescriptorArrays) {
  // Descriptor paths are stored relative to the program's folder.
  const std::string oldDirectory = host::Process::ExecutableDirectory();
  host::Process::SetExecutableDirectory("/opt/qv");
  const std::vector<uint8_t> file = Build(
      "resource IFSMeshResource resourceID=4 stName=quad\n"
      "mesh resourceID=9 stFileExt=.ifs positions=0,0,0;1.5,-2,0.1;0,3,0;1e-05,7,-1 indices=0,1,2,2,1,3\n");
  Act::MemoryFileIO in(std::vector<uint8_t>(file.begin() + 12, file.end()));
  DocPtr doc(new Act::ActData);
  ASSERT_TRUE(doc->Load(&in, 1));
  ASSERT_EQ(doc->resources.size(), 1u);
  auto* mesh = dynamic_cast<Act::IFSMeshResource*>(doc->resources[0].get());
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->resourceID, 4);
  EXPECT_EQ(mesh->meshInfo.resourceID, 9u);
  EXPECT_EQ(mesh->meshInfo.stFileExt, ".ifs");
  using P = std::array<float, 3>;
  EXPECT_EQ(mesh->meshInfo.positions, (std::vector<P>{{0, 0, 0}, {1.5f, -2, 0.1f}, {0, 3, 0}, {1e-05f, 7, -1}}));
  EXPECT_EQ(mesh->meshInfo.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));

  std::string text, error;
  ASSERT_TRUE(qvact::DumpAct(file, text, error)) << error;
  EXPECT_NE(text.find("\nmesh "), std::string::npos) << text;
  EXPECT_EQ(Build(text), file) << text;
  host::Process::SetExecutableDirectory(oldDirectory);

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"mesh positions=0,0,0\n", "line 1: mesh after no IFSMeshResource"},
      {"resource ImageResource\nmesh\n", "line 2: mesh after no IFSMeshResource"},
      {"resource IFSMeshResource\nmesh positions=0,0\n", "line 2: bad positions '0,0'"},
      {"resource IFSMeshResource\nmesh positions=0,0,0,0\n", "line 2: bad positions"},
      {"resource IFSMeshResource\nmesh positions=a,0,0\n", "line 2: bad positions"},
      {"resource IFSMeshResource\nmesh indices=1,x\n", "line 2: bad index 'x'"},
      {"resource IFSMeshResource\nmesh bogus=1\n", "line 2: unknown property 'bogus' of IFSResourceInfo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(qvact::BuildAct(c.text, "", bytes, error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST_F(Qvact, TextValuesSurviveQuotingAndDumping) {
  // 表 (0x95 0x5C) has the byte of '\\' as its trail byte.
  const std::string name = "a \"b\" \\ \x95\x5C\t=#";
  Act::ActData doc;
  Act::ActData::StaticBinder().SetPropertyText(&doc, "stName", name);
  std::string quoted = "act stName=\"a \\\"b\\\" \\\\ \x95\x5C\\t=#\"\n";
  std::vector<uint8_t> bytes = Build(quoted);
  std::string text, error;
  ASSERT_TRUE(qvact::DumpAct(bytes, text, error)) << error;
  EXPECT_EQ(Build(text), bytes);
  Act::MemoryFileIO in(std::vector<uint8_t>(bytes.begin() + 12, bytes.end()));
  DocPtr loaded(new Act::ActData);
  ASSERT_TRUE(loaded->Load(&in, 1));
  EXPECT_EQ(loaded->stName, name);
}

// Script text with carriage returns (Windows line ends) dumps as bytes: a text block would lose them.
TEST_F(Qvact, ScriptsWithCarriageReturnsDumpBack) {
  const std::vector<uint8_t> bytes = Build("layer\nscript hex=610D0A620D0A00\n");
  std::string text, error;
  ASSERT_TRUE(qvact::DumpAct(bytes, text, error)) << error;
  EXPECT_NE(text.find("hex=610D0A620D0A00"), std::string::npos) << text;
  EXPECT_EQ(Build(text), bytes);
}

// The tile-map resource and its layout are classes of the program, but are never stored: the
// resource saves nothing and reads its stream as TMX text, the layout neither saves nor loads.
// qvact knows them as the program does: it refuses to build an act holding one (an act nothing
// could load), and dumps an act holding one as the program loads it, which is not at all.
TEST_F(Qvact, TileMapClassesAreKnownAndNeverStored) {
  ScratchDir dir;
  const std::string tool = QV_TEST_QVACT;
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"act\nresource TMXFileResource resourceID=1 stName=map\n",
       "line 2: TMXFileResource cannot be stored in an act: it does not load back"},
      {"act\nlayer stName=chips\nkey\nlayout MapTMXLayout\n",
       "line 4: MapTMXLayout cannot be stored in an act: it does not save"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dir.Write("map.txt", c.text);
    EXPECT_NE(std::system(
                  (tool + " build " + dir.Path("map.txt") + " " + dir.Path("map.act") + " 2> " + dir.Path("error.txt"))
                      .c_str()),
              0);
    EXPECT_NE(dir.Read("error.txt").find(c.error), std::string::npos) << dir.Read("error.txt");
    EXPECT_FALSE(dir.Exists("map.act"));
  }

  // An act holding a tile map, as the program's writer saves it.
  qvact::RegisterActClasses();
  DocPtr doc(new Act::ActData);
  doc->stName = "map";
  doc->resources.push_back((new ActEx::TMXFileResource)->SelfRef());
  Act::MemoryFileIO saved;
  const uint32_t head[3] = {Act::kActMagic, Act::kActVersion, 0};
  ASSERT_TRUE(saved.Write(head, sizeof head));
  ASSERT_TRUE(doc->Save(&saved));
  const std::string path = dir.Write("map.act", std::string(saved.Bytes().begin(), saved.Bytes().end()));
  DocPtr loaded(new Act::ActData);
  ASSERT_FALSE(loaded->LoadFile(path.c_str(), false));
  EXPECT_EQ(loaded->LastError(), "resource entry 0 does not read");
  EXPECT_NE(
      std::system((tool + " dump " + path + " > " + dir.Path("dump.txt") + " 2> " + dir.Path("error.txt")).c_str()), 0);
  EXPECT_NE(dir.Read("error.txt").find("the act does not load: " + loaded->LastError()), std::string::npos)
      << dir.Read("error.txt");
  EXPECT_EQ(dir.Read("dump.txt"), "");
}

TEST_F(Qvact, CommandLine) {
  ScratchDir dir;
  dir.Write("desc.txt", "act stName=cli\nlayer stName=x\nscript file=x.nut\n");
  dir.Write("x.nut", "x <- 1;");
  const std::string tool = QV_TEST_QVACT;
  ASSERT_EQ(std::system((tool + " build " + dir.Path("desc.txt") + " " + dir.Path("out.act")).c_str()), 0);
  ASSERT_EQ(std::system((tool + " dump " + dir.Path("out.act") + " > " + dir.Path("dump.txt")).c_str()), 0);
  EXPECT_NE(dir.Read("dump.txt").find("x <- 1;"), std::string::npos);
  dir.Write("bad.txt", "act stName=cli\nlayer nosuch=1\n");
  EXPECT_NE(std::system((tool + " build " + dir.Path("bad.txt") + " " + dir.Path("bad.act") + " 2>/dev/null").c_str()),
            0);
  EXPECT_FALSE(dir.Exists("bad.act"));
}

}  // namespace
