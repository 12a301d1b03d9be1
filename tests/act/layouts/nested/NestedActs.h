#pragma once
// Acts that nest another act, written by the act writer into a scratch folder and loaded the
// way the host loads them (file, then resources), with players attached to one script VM.

#include <memory>
#include <string>
#include <vector>

#include "act/document/ActFileResource.h"
#include "act/document/Player.h"
#include "tests/act/document/PlayerStandIns.h"
#include "tests/act/document/ScriptTestSupport.h"

namespace ActTest {

class NestedActs {
 public:
  ~NestedActs() {
    players.clear();
    controllers.clear();
    for (Act::ActData* d : docs) d->Release();
  }

  // Writes the act a description builds as name.act; its path without extension.
  std::string Write(const std::string& name, const std::string& description) {
    const std::vector<uint8_t> bytes = BuildActBytes(description);
    scratch.Write(name + ".act", std::string(bytes.begin(), bytes.end()));
    return scratch.Path(name);
  }
  // Reads name.act and loads its resources against the scratch folder.
  Act::ActData& Load(const std::string& base) {
    docs.push_back(new Act::ActData);
    EXPECT_TRUE(docs.back()->LoadFile((base + ".act").c_str(), false)) << docs.back()->LastError();
    docs.back()->LoadResources(scratch.Path("").c_str());
    return *docs.back();
  }
  // A player of doc attached to the VM's root table and staged at 0.
  Act::Player& Stage(Act::ActData& doc) {
    controllers.push_back(std::make_unique<Act::ActController>(&doc));
    players.push_back(std::make_unique<Act::Player>(controllers.back().get()));
    Act::Player& p = *players.back();
    EXPECT_EQ(p.AttachVM(vm.vm(), nullptr, false), Act::S_OK);
    EXPECT_EQ(p.BeginStage(0), Act::S_OK);
    return p;
  }
  // The working copy's resource named name.
  template <class T>
  static std::shared_ptr<T> Resource(Act::Player& p, const std::string& name) {
    for (const auto& r : p.GetWorkingData()->resources)
      if (r && r->stName == name) return std::dynamic_pointer_cast<T>(r);
    return nullptr;
  }

  ScratchDir scratch;
  ScriptVM vm;
  std::vector<Act::ActData*> docs;
  std::vector<std::unique_ptr<Act::ActController>> controllers;
  std::vector<std::unique_ptr<Act::Player>> players;
};

}  // namespace ActTest
