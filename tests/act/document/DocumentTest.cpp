/*
 * Exercises the ACT document loader through gtest. ActFile builds byte images of documents, and
 * each test loads one either from memory through LoadBody or from a scratch directory through
 * LoadFile. The tests then check the layer tree, resource links, key-frame layouts, side script
 * files, saving, cloning and texture release. SetUp registers the test classes before every test,
 * so the loader can create records by class name. Find returns null when no layer has the name,
 * which several tests use to check that a layer was dropped.
 */
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "act/binding/FileIO.h"
#include "act/binding/MemoryFileIO.h"
#include "act/document/ActData.h"
#include "act/document/ImageResource.h"
#include "tests/act/document/ActFixtures.h"
#include "tests/act/document/ScriptTestSupport.h"
#include "tests/act/document/StandInLayout.h"

namespace {

using ActTest::ActFile;
using ActTest::Bytes;
using ActTest::KeyRecord;
using ActTest::LayerRecord;
using ActTest::ScratchDir;

using DocPtr = std::unique_ptr<Act::ActData, Act::ReleaseDeleter>;

class ActDocument : public ::testing::Test {
 protected:
  void SetUp() override { ActTest::RegisterTestClasses(); }

  // Calls Load directly with version 1, so no file head is read or checked. keepDebug is set
  // before the load so that debug-only layers survive. The document is returned even when the load
  // fails, so callers can still read LastError.
  static DocPtr LoadBody(const Bytes& body, bool* ok, bool keepDebug = false) {
    DocPtr doc(new Act::ActData);
    doc->keepDebugLayers = keepDebug;
    Act::MemoryFileIO in(body);
    *ok = doc->Load(&in, 1);
    return doc;
  }
  // Linear search by stName that returns the first match or null, so EXPECT_FALSE on the result
  // checks that a layer is absent.
  static std::shared_ptr<Act::Layer> Find(const Act::ActData& doc, const std::string& name) {
    for (const auto& l : doc.layers)
      if (l->stName == name) return l;
    return nullptr;
  }
};

// Backslashes come out as forward slashes, and an extension is dropped only when its '.' follows
// the last separator. A path with neither comes back unchanged.
TEST_F(ActDocument, BasePathOfActFiles) {
  const std::pair<const char*, const char*> cases[] = {
      {"data/act/title.act", "data/act/title"},
      {"data\\act\\title.act", "data/act/title"},
      {"data/ver.2/title", "data/ver.2/title"},  // the last '.' stands before the last '/'
      {"title", "title"},
      // 表 is 0x95 0x5C: its trail byte is no separator.
      {"data/\x95\x5C.act", "data/\x95\x5C"},
  };
  for (const auto& [path, base] : cases) EXPECT_EQ(Act::ActData::BasePathOf(path), base) << path;
}

// Writes each variant of a one-layer file to disk and loads it with LoadFile, which checks the
// head before the body. The magic, the version and a head cut short each produce their own
// LastError text. An extra block after the head is skipped. A good load leaves LastError empty and
// fills in the name and screen width that ActFile writes.
TEST_F(ActDocument, FileHeads) {
  ScratchDir dir;
  ActFile good;
  good.Layer({.layerID = 1, .name = "only"});
  // The variants start as copies of good, so each differs from it in one head field only.
  ActFile badMagic = good, version2 = good, extra = good;
  badMagic.magic = 0x32544341;
  version2.version = 2;
  extra.extra = Bytes(37, 0xAB);  // skipped whatever it holds
  // Seven bytes are fewer than a full head, so the load fails before any body is read.
  const Bytes shortFile = {0x41, 0x43, 0x54, 0x31, 1, 0, 0};
  struct Case {
    const char* what;
    Bytes bytes;
    bool ok;
    const char* error;
  } cases[] = {{"good", good.Write(), true, ""},
               {"bad magic", badMagic.Write(), false, "not an ACT1 file"},
               {"version 2", version2.Write(), false, "format version 2 is not 1"},
               {"shorter than the head", shortFile, false, "the head is cut short"},
               {"extra block", extra.Write(), true, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write("a.act", std::string(c.bytes.begin(), c.bytes.end()));
    DocPtr doc(new Act::ActData);
    EXPECT_EQ(doc->LoadFile(path.c_str(), false), c.ok);
    EXPECT_EQ(doc->LastError(), c.error);
    if (c.ok) {
      ASSERT_EQ(doc->layers.size(), 1u);
      EXPECT_EQ(doc->stName, "fixture");
      EXPECT_EQ(doc->screenWidth, 640);
    }
  }
  // A null path and a path to an absent file both fail without any bytes read.
  DocPtr doc(new Act::ActData);
  EXPECT_FALSE(doc->LoadFile(nullptr, false));
  EXPECT_FALSE(doc->LoadFile(dir.Path("missing.act").c_str(), false));
}

// Parent links are resolved from ids once the layers are read. A layer whose parentID names a
// dropped debug layer, or no layer at all, keeps the id but gets no parent. World position adds
// the parent's x to the layer's own, so child ends at 10 + 5 = 15.
TEST_F(ActDocument, LayerTreeFromParentLinks) {
  ActFile file;
  file.Layer({.layerID = 1, .name = "root", .x = 10})
      .Layer({.layerID = 2, .parentID = 1, .name = "child", .x = 5})
      .Layer({.layerID = 1, .name = "sameID"})  // children link to the first layer with an id
      .Layer({.layerID = 3, .parentID = 1, .name = "debug", .debugOnly = true})
      .Layer({.layerID = 4, .parentID = 3, .name = "underDebug"})
      .Layer({.layerID = 5, .parentID = 99, .name = "unknownParent"});
  file.layers.emplace_back("TimeLine", ActTest::TimeLineRecord({}));  // not a layer: dropped
  file.layers.emplace_back(".?AVCActLayer@@", LayerRecord{.layerID = 6, .name = "last"}.Write());  // by alias key

  bool ok = false;
  DocPtr doc = LoadBody(file.Body(), &ok);
  ASSERT_TRUE(ok);
  // Eight records minus the time line and the debug layer leave six layers.
  ASSERT_EQ(doc->layers.size(), 6u);
  EXPECT_FALSE(Find(*doc, "debug"));
  auto root = Find(*doc, "root"), child = Find(*doc, "child");
  EXPECT_EQ(child->parent.lock(), root);
  // Only child is linked under root; underDebug and unknownParent are linked under nothing.
  ASSERT_EQ(root->children.size(), 1u);
  EXPECT_EQ(root->children[0].lock(), child);
  float x = 0, y = 0, z = 0;
  child->GetWorldPosition(&x, &y, &z);
  EXPECT_EQ(x, 15.0f);
  EXPECT_EQ(Find(*doc, "underDebug")->parentID, 3);
  EXPECT_FALSE(Find(*doc, "underDebug")->parent.lock());
  EXPECT_EQ(Find(*doc, "unknownParent")->parentID, 99);
  EXPECT_TRUE(Find(*doc, "last"));

  // With keepDebugLayers set, the debug layer survives, so underDebug now finds it as its parent.
  bool keptOk = false;
  DocPtr kept = LoadBody(file.Body(), &keptOk, true);
  ASSERT_TRUE(keptOk);
  EXPECT_EQ(Find(*kept, "underDebug")->parent.lock(), Find(*kept, "debug"));
}

// Links are made in record order, so a takes b as its parent first. b's link back to a would close
// a cycle and is refused, and so is self's link to itself. Refused links keep their parentID, and
// both GetWorldPosition and Clone have to terminate on this data.
TEST_F(ActDocument, CyclicParentLinksAreRefused) {
  ActFile file;
  file.Layer({.layerID = 1, .parentID = 2, .name = "a"})
      .Layer({.layerID = 2, .parentID = 1, .name = "b"})
      .Layer({.layerID = 3, .parentID = 3, .name = "self"});
  bool ok = false;
  DocPtr doc = LoadBody(file.Body(), &ok);
  ASSERT_TRUE(ok);
  auto a = Find(*doc, "a"), b = Find(*doc, "b"), self = Find(*doc, "self");
  EXPECT_EQ(a->parent.lock(), b);
  EXPECT_FALSE(b->parent.lock());
  EXPECT_EQ(b->parentID, 1);  // the refused link keeps its id
  EXPECT_FALSE(self->parent.lock());
  EXPECT_EQ(self->parentID, 3);
  float x = 0, y = 0, z = 0;
  b->GetWorldPosition(&x, &y, &z);  // ends
  // The copy must not restore the refused link either.
  DocPtr copy(doc->Clone());
  EXPECT_FALSE(Find(*copy, "b")->parent.lock());
}

// A layer takes the first resource whose resourceID matches its own, and later duplicates attach
// to nothing. The image resource keeps the autoSourceRect and src_width values its record stored.
TEST_F(ActDocument, ResourcesAssociateByIdFirstWins) {
  ActFile file;
  file.Layer({.layerID = 1, .resourceID = 7, .name = "shows7"})
      .Layer({.layerID = 2, .name = "default"})
      .Layer({.layerID = 3, .resourceID = 8, .name = "none"})
      .Image(7, "first")
      .Image(7, "second")
      .Image(-1, "minusOne");
  bool ok = false;
  DocPtr doc = LoadBody(file.Body(), &ok);
  ASSERT_TRUE(ok);
  // All three resources stay in the list, the second id-7 image included.
  ASSERT_EQ(doc->resources.size(), 3u);
  EXPECT_EQ(Find(*doc, "shows7")->resource->stName, "first");
  // A resource stored with -1 attaches to nothing, although -1 is every layer's default.
  EXPECT_FALSE(Find(*doc, "default")->resource);
  EXPECT_FALSE(Find(*doc, "none")->resource);
  // A layer whose id matches no resource keeps that id with a null resource.
  EXPECT_EQ(Find(*doc, "none")->resourceID, 8);
  auto* image = dynamic_cast<Act::ImageResource*>(doc->resources[0].get());
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->autoSourceRect);
  EXPECT_EQ(image->src_width, 4.0f);
}

// A record whose class is registered but is the wrong kind for its list fails the whole load with
// an error text, and so does an unregistered class. A key frame's layout slot is different: there
// a non-layout is only dropped, as KeyFrameLayouts shows.
TEST_F(ActDocument, WrongClassesInListsFailTheLoad) {
  KeyRecord key;
  struct Case {
    const char* what;
    ActFile file;
  };
  ActFile keyAmongResources;
  keyAmongResources.Layer({.layerID = 1});
  keyAmongResources.resources.emplace_back("KeyFrame", key.Write());
  // The layer's keys are written under the class name TimeLine, so a time-line record stands where
  // key frames are expected.
  LayerRecord timeLineAsKey{.layerID = 1, .keys = {ActTest::TimeLineRecord({{1, 2}})}, .keyClass = "TimeLine"};
  ActFile timeLineAmongKeys;
  timeLineAmongKeys.Layer(timeLineAsKey);
  ActFile unknownKey;
  unknownKey.resources.emplace_back("NoSuchClass", Bytes{1, 0, 0, 0, 0});
  for (const Case& c : {Case{"key frame among resources", keyAmongResources},
                        Case{"time line among key frames", timeLineAmongKeys}, Case{"unknown class", unknownKey}}) {
    SCOPED_TRACE(c.what);
    bool ok = true;
    DocPtr doc = LoadBody(c.file.Body(), &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(doc->LastError().empty());
  }
}

// Builds one file that touches every record kind the loader reads: a global script, a key frame
// with a layout, a plain key frame, a time line, a layer script, a parented layer and an image.
// The test checks the whole file loads, then expects every strict prefix to fail, so each read
// must notice the end of its data.
TEST_F(ActDocument, EveryCutOfAFileFailsCleanly) {
  ActFile file;
  file.globalScript = "function Init() {}";
  KeyRecord withLayout{.begin = 0,
                       .length = 5,
                       .layoutClass = "StandInLayout",
                       .layoutRecord = Act::RecordBuilder().Float("alpha", 0.5f).Str("label", "x").Bytes()};
  file.Layer({.layerID = 1,
              .resourceID = 3,
              .keys = {withLayout.Write(), KeyRecord{}.Write()},
              .timeLines = {ActTest::TimeLineRecord({{1, 2}, {3, 4}})},
              .script = "x <- 1;"})
      .Layer({.layerID = 2, .parentID = 1})
      .Image(3, "img");
  const Bytes body = file.Body();
  bool ok = false;
  LoadBody(body, &ok);
  ASSERT_TRUE(ok);
  for (size_t n = 0; n < body.size(); ++n) {
    // n runs from 0 to size - 1, so the whole body is never among the cuts.
    DocPtr doc = LoadBody(Bytes(body.begin(), body.begin() + static_cast<long>(n)), &ok);
    EXPECT_FALSE(ok) << "cut at " << n;
  }
  // Cuts from disk, whose reader moves past its end where asked (a skip never asks); every
  // third one keeps the test quick and still ends inside each field of every record.
  ActTest::ScratchDir dir;
  for (size_t n = 0; n < body.size(); n += 3) {
    const std::string path = dir.Write("cut.act", std::string(body.begin(), body.begin() + static_cast<long>(n)));
    // A fresh reader is opened on each cut file, and Load reads the bytes as a body, as LoadBody
    // does from memory.
    Act::FileIO_DefaultReader disk;
    ASSERT_TRUE(disk.Open(path.c_str()));
    DocPtr doc(new Act::ActData);
    EXPECT_FALSE(doc->Load(&disk, 1)) << "cut at " << n << " on disk";
  }
}

// A key frame's layout slot takes only layout classes. The StandInLayout is created, filled from
// its record and bound to its layer. The TimeLine record in the second slot is dropped and the
// load goes on, and a key with no layout class keeps a null layout.
TEST_F(ActDocument, KeyFrameLayouts) {
  const Bytes standIn = Act::RecordBuilder().Float("alpha", 0.25f).Str("label", "hello").Bytes();
  LayerRecord layer{.layerID = 1,
                    .keys = {KeyRecord{.layoutClass = "StandInLayout", .layoutRecord = standIn}.Write(),
                             KeyRecord{.layoutClass = "TimeLine", .layoutRecord = ActTest::TimeLineRecord({})}.Write(),
                             KeyRecord{}.Write()}};
  ActFile file;
  file.Layer(layer);
  bool ok = false;
  DocPtr doc = LoadBody(file.Body(), &ok);
  ASSERT_TRUE(ok);
  const auto& keys = doc->layers[0]->keyFrames;
  ASSERT_EQ(keys.size(), 3u);
  auto* layout = dynamic_cast<ActTest::StandInLayout*>(keys[0]->layout.get());
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->label, "hello");
  // Binding happens during the load, so the layout's Layer is the loaded layer itself.
  EXPECT_EQ(layout->Layer(), doc->layers[0]);
  EXPECT_FALSE(keys[1]->layout);  // not a layout: dropped, the load goes on
  EXPECT_FALSE(keys[2]->layout);
}

// When the layer record lacks the use-key-timeline flag, the loader sets useKeyTimeline and
// rewrites every key frame to start at frame 0, last one frame and sit at the layer's own x and z.
// The stored values 10/20/9 and 40/2 are therefore all discarded, and each key reports 0, 1, 3 and
// 5.
TEST_F(ActDocument, RecordWithoutUseKeyTimelineResetsKeyFrames) {
  LayerRecord layer{
      .layerID = 1,
      .x = 3,
      .y = 4,
      .z = 5,
      .withKeyTimeline = false,
      .keys = {KeyRecord{.begin = 10, .length = 20, .x = 9}.Write(), KeyRecord{.begin = 40, .length = 2}.Write()}};
  ActFile file;
  file.Layer(layer);
  bool ok = false;
  DocPtr doc = LoadBody(file.Body(), &ok);
  ASSERT_TRUE(ok);
  const auto& l = *doc->layers[0];
  EXPECT_TRUE(l.useKeyTimeline);
  for (const auto& k : l.keyFrames) {
    EXPECT_EQ(k->beginFrame, 0);
    EXPECT_EQ(k->activeLength, 1);
    EXPECT_EQ(k->layerX, 3.0f);
    EXPECT_EQ(k->layerZ, 5.0f);
  }
}

// A count read from the stream must fit the bytes left before anything is built from it.
// 0x40000000 pairs could never fit in the 8 bytes that follow, so TimeLine::Load fails. A huge
// layer count fails the document load in the same way.
TEST_F(ActDocument, CountsBeyondTheStreamFailBeforeAllocating) {
  Act::ActBytesWriter w;
  // The time line's own record comes first, then the pair count and a single pair.
  Act::RecordBuilder().Int("beginTime", 0).WriteTo(w);
  w.U32(0x40000000);  // pairs
  w.U32(1).U32(2);
  Act::TimeLine line;
  Act::MemoryFileIO in(w.Take());
  EXPECT_FALSE(line.Load(&in, 1));

  ActFile file;
  Bytes body = file.Body();
  // The layer count sits right after the global script record; make it huge.
  const size_t countAt = body.size() - 8;
  body[countAt + 3] = 0x7F;
  bool ok = true;
  LoadBody(body, &ok);
  EXPECT_FALSE(ok);
}

// With externalScripts set, LoadFile looks beside the file for base.global.nut and
// base.layerName.nut. Where one exists, its text replaces the embedded script. A layer without a
// side file keeps its embedded text, and text taken from a side file is not marked modified.
TEST_F(ActDocument, SideScriptsReplaceEmbeddedText) {
  ScratchDir dir;
  ActFile file;
  file.externalScripts = true;
  file.globalScript = "embedded";
  file.Layer({.layerID = 1, .name = "hero", .script = "heroEmbedded"})
      .Layer({.layerID = 2, .name = "plain", .script = "kept"});
  const Bytes bytes = file.Write();
  const std::string path = dir.Write("act/title.act", std::string(bytes.begin(), bytes.end()));
  dir.Write("act/title.global.nut", "fromSide");
  dir.Write("act/title.hero.nut", "heroSide");
  DocPtr doc(new Act::ActData);
  ASSERT_TRUE(doc->LoadFile(path.c_str(), false));
  // basePath is the loaded path without its .act extension.
  EXPECT_EQ(doc->basePath, dir.Path("act/title"));
  EXPECT_EQ(doc->globalScript.Text(), "fromSide");
  EXPECT_FALSE(doc->globalScript.modified);
  EXPECT_EQ(Find(*doc, "hero")->script.Text(), "heroSide");
  EXPECT_EQ(Find(*doc, "plain")->script.Text(), "kept");
}

// Save writes each script back to its side file only when the script is text. The layer whose side
// file holds bytecode leaves that file as it was. For the ../escape layer, the test checks that no
// escape.nut appears at the top of the scratch directory.
TEST_F(ActDocument, SaveWritesSideFilesForTextOnly) {
  ScratchDir dir;
  ActFile file;
  file.externalScripts = true;
  file.globalScript = "globalText";
  file.Layer({.layerID = 1, .name = "text", .script = "layerText"})
      .Layer({.layerID = 2, .name = "../escape", .script = "nope"})
      .Layer({.layerID = 3, .name = "code", .script = "placeholder"});
  const Bytes bytes = file.Write();
  const std::string path = dir.Write("a.act", std::string(bytes.begin(), bytes.end()));
  // The literal is split so that the b after the hex escapes is not read as part of an escape.
  const std::string bytecode =
      "\xFA\xFA"
      "binary\0tail";
  dir.Write("a.code.nut", bytecode);
  DocPtr doc(new Act::ActData);
  ASSERT_TRUE(doc->LoadFile(path.c_str(), false));
  // The document goes to memory, while the side files land beside the path the document was loaded
  // from.
  Act::MemoryFileIO out;
  ASSERT_TRUE(doc->Save(&out));
  EXPECT_EQ(dir.Read("a.global.nut"), "globalText");
  EXPECT_EQ(dir.Read("a.text.nut"), "layerText");
  EXPECT_EQ(dir.Read("a.code.nut"), bytecode);  // bytecode is never overwritten
  EXPECT_FALSE(std::filesystem::exists(dir.Path("escape.nut")));
}

// Save fails as a whole when any part's Save fails. The same document saves once, then fails after
// its one layout is set to refuse.
TEST_F(ActDocument, SaveReportsAPartThatCannotBeSaved) {
  ActFile file;
  file.Layer({.layerID = 1,
              .keys = {KeyRecord{.layoutClass = "StandInLayout",
                                 .layoutRecord = Act::RecordBuilder().Float("alpha", 1).Bytes()}
                           .Write()}});
  bool ok = false;
  DocPtr doc = LoadBody(file.Body(), &ok);
  ASSERT_TRUE(ok);
  Act::MemoryFileIO good;
  EXPECT_TRUE(doc->Save(&good));
  static_cast<ActTest::StandInLayout*>(doc->layers[0]->keyFrames[0]->layout.get())->failSave = true;
  Act::MemoryFileIO bad;
  EXPECT_FALSE(doc->Save(&bad));
}

// Clone builds new layers, resources, layouts and time lines, and relinks parents and resources
// within the copy. It resets templateLayerID to -1, autostart to false, alpha pointers to null and
// script objects to null. The global script's source and compiled flag are copied as they stand.
TEST_F(ActDocument, CloneIsDeepAndKeepsScriptsWhole) {
  ActFile file;
  file.Layer({.layerID = 1,
              .resourceID = 4,
              .name = "root",
              .keys = {KeyRecord{.layoutClass = "StandInLayout",
                                 .layoutRecord = Act::RecordBuilder().Str("label", "orig").Bytes()}
                           .Write()},
              .timeLines = {ActTest::TimeLineRecord({{5, 6}})}})
      .Layer({.layerID = 2, .parentID = 1, .name = "child"})
      .Image(4, "img");
  bool ok = false;
  DocPtr doc = LoadBody(file.Body(), &ok);
  ASSERT_TRUE(ok);
  doc->templateLayerID = 2;
  doc->autostart = true;
  // Split for the same reason as the bytecode literal: c would otherwise extend the hex escape.
  const std::string code =
      "\xFA\xFA"
      "code\0more";
  doc->globalScript.SetSource(code.data(), static_cast<int>(code.size()));
  doc->globalScript.compiled = true;
  auto root = Find(*doc, "root");
  float dummy = 0;
  // alpha points at a local float, and the copy must not carry that pointer over.
  root->alpha = &dummy;

  DocPtr copy(doc->Clone());
  EXPECT_EQ(copy->templateLayerID, -1);
  EXPECT_FALSE(copy->autostart);
  EXPECT_EQ(copy->globalScript.source, doc->globalScript.source);
  EXPECT_TRUE(copy->globalScript.compiled);
  auto croot = Find(*copy, "root"), cchild = Find(*copy, "child");
  ASSERT_TRUE(croot && cchild);
  EXPECT_NE(croot, root);
  EXPECT_EQ(cchild->parent.lock(), croot);
  EXPECT_EQ(cchild->parentID, 1);
  EXPECT_EQ(croot->alpha, nullptr);
  EXPECT_TRUE(croot->scriptObject.IsNull());
  ASSERT_TRUE(croot->resource);
  EXPECT_NE(croot->resource, root->resource);
  EXPECT_EQ(croot->resource, copy->resources[0]);
  auto* layout = dynamic_cast<ActTest::StandInLayout*>(croot->keyFrames[0]->layout.get());
  ASSERT_TRUE(layout);
  EXPECT_NE(croot->keyFrames[0]->layout, root->keyFrames[0]->layout);
  EXPECT_EQ(layout->Layer(), croot);
  // Changing the copy's label leaves the original's as it was, so the two layouts are separate
  // objects.
  layout->label = "changed";
  EXPECT_EQ(static_cast<ActTest::StandInLayout*>(root->keyFrames[0]->layout.get())->label, "orig");
  EXPECT_EQ(croot->timeLines[0]->keys, root->timeLines[0]->keys);
}

// Restoring before any release fails, and a second release in a row fails. A restore that cannot
// load its texture still fails but clears texturesReleased.
TEST_F(ActDocument, TexturesReleaseAndRestoreOnce) {
  ActFile file;
  file.Image(1, "img", "");
  bool ok = false;
  DocPtr doc = LoadBody(file.Body(), &ok);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(doc->RestoreTextures());  // not released
  EXPECT_TRUE(doc->ReleaseTextures());
  EXPECT_FALSE(doc->ReleaseTextures());
  EXPECT_FALSE(doc->RestoreTextures());  // an empty texture name does not load
  EXPECT_FALSE(doc->texturesReleased);
}

// Resource kinds the texture release leaves alone, or counts as failures, by binder name. The
// binder is never registered, so no real class of that name is displaced.
class UnregisteredBinder : public Act::IPropertyBinder {
 public:
  explicit UnregisteredBinder(std::string name) : name_(std::move(name)) {}
  // Every schema and creation call fails; the texture code is exercised only through GetName.
  const std::type_info& GetType() const override { return typeid(void); }
  const std::string& GetName() const override { return name_; }
  bool ReadSchema(Act::IFileIO*, bool) override { return false; }
  bool WriteSchema(Act::IFileIO*, bool) override { return false; }
  bool CreateArray(void**, int) override { return false; }
  bool Create(Act::ISerializable**) override { return false; }
  bool CreateObject(void**) override { return false; }
  void ClearReadPlan() override {}

 private:
  std::string name_;
};

// An image resource that reports a different kind through its binder's name. The function-local
// static gives each name one binder that lives for the whole run.
template <const char* Name>
class NamedResource : public Act::ImageResource {
 public:
  Act::IPropertyBinder* GetBinder() override {
    static UnregisteredBinder binder(Name);
    return &binder;
  }
};
// Arrays with static storage, as a const char* template argument requires.
constexpr char kRenderTarget[] = "RenderTarget";
constexpr char kMesh[] = "IFSMeshResource";

// Release and restore pass over a RenderTarget resource, and both succeed. An IFSMeshResource
// resource makes release fail, and LoadResources fails on that document too.
TEST_F(ActDocument, TextureReleaseLeavesRenderTargetsAloneAndFailsOtherKinds) {
  DocPtr targets(new Act::ActData);
  targets->resources.push_back((new NamedResource<kRenderTarget>)->SelfRef());
  EXPECT_TRUE(targets->ReleaseTextures());
  EXPECT_TRUE(targets->RestoreTextures());
  DocPtr meshes(new Act::ActData);
  meshes->resources.push_back((new NamedResource<kMesh>)->SelfRef());
  EXPECT_FALSE(meshes->ReleaseTextures());
  EXPECT_FALSE(meshes->LoadResources(nullptr));
}

// Both layouts are read as StandInLayout objects. Only the one stored under the SpriteLayout class
// name gets an Update from LoadResources, which also records the base directory it was given.
TEST_F(ActDocument, LoadResourcesUpdatesSpriteLayouts) {
  ActFile file;
  file.Layer(
      {.layerID = 1,
       .keys = {
           KeyRecord{.layoutClass = "SpriteLayout", .layoutRecord = Act::RecordBuilder().Float("alpha", 1).Bytes()}
               .Write(),
           KeyRecord{.layoutClass = "StandInLayout", .layoutRecord = Act::RecordBuilder().Float("alpha", 1).Bytes()}
               .Write()}});
  bool ok = false;
  DocPtr doc = LoadBody(file.Body(), &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(doc->LoadResources("base"));
  EXPECT_EQ(doc->baseDirectory, "base");
  const auto& keys = doc->layers[0]->keyFrames;
  EXPECT_EQ(static_cast<ActTest::StandInLayout*>(keys[0]->layout.get())->updates, 1);
  EXPECT_EQ(static_cast<ActTest::StandInLayout*>(keys[1]->layout.get())->updates, 0);
}

}  // namespace
