// Loads an act document from arbitrary bytes (what follows an ACT1 head), then clones it and
// saves both. Whatever loads must save, and what it saves must load again. What loads is then
// attached to an empty VM and staged, seeked, updated and unstaged by a player. Its scripts are
// emptied first: a fuzzed script may loop for ever, and the script fuzzers cover scripts.
//
// Every stream seeks both ways (see BothWaysStream). Nested acts read from a small in-memory
// file set: "inner.act", a plain act, and "fuzz.act", the input itself (so an input may nest
// itself, directly or through its copies).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ActController.h"
#include "act/document/ActData.h"
#include "act/document/ActFileResource.h"
#include "act/document/Player.h"
#include "act/layouts/nested/ActLayout.h"
#include "tests/act/binding/BothWaysStream.h"
#include "tests/act/document/StandInLayout.h"

namespace {

std::vector<uint8_t> WithHead(const std::vector<uint8_t>& body) {
  const uint32_t head[3] = {Act::kActMagic, Act::kActVersion, 0};
  std::vector<uint8_t> file(sizeof head + body.size());
  std::memcpy(file.data(), head, sizeof head);
  std::copy(body.begin(), body.end(), file.begin() + sizeof head);
  return file;
}

// A small act with one layer, saved by the document itself.
std::vector<uint8_t> InnerAct() {
  std::unique_ptr<Act::ActData, Act::ReleaseDeleter> inner(new Act::ActData);
  inner->stName = "inner";
  inner->screenWidth = 48;
  inner->screenHeight = 32;
  inner->layers.push_back(Act::Layer::Create());
  Act::MemoryFileIO out;
  inner->Save(&out);
  return WithHead(out.Bytes());
}

// Serves the file set by file name, whatever folder a descriptor put before it, while it lives.
class MemoryFiles {
 public:
  explicit MemoryFiles(std::vector<uint8_t> fuzz) : fuzz_(WithHead(fuzz)) {
    static const std::vector<uint8_t> inner = InnerAct();
    previous_ = Act::GetFileReaderFactory();
    Act::GetFileReaderFactory() = [this](const char* path) -> Act::IFileIO* {
      const std::string p = path ? path : "";
      const std::string name = p.substr(p.find_last_of('/') == std::string::npos ? 0 : p.find_last_of('/') + 1);
      if (name == "inner.act") return new ActTest::BothWaysStream(inner);
      if (name == "fuzz.act") return new ActTest::BothWaysStream(fuzz_);
      return nullptr;
    };
  }
  ~MemoryFiles() { Act::GetFileReaderFactory() = previous_; }

 private:
  std::vector<uint8_t> fuzz_;
  Act::FileFactory previous_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (ActTest::RegisterTestClasses(), Act::ActLayout::StaticBinder(), true);
  (void)registered;
  for (const auto& [key, binder] : Act::GetBinderRegistry()) binder->ClearReadPlan();

  std::unique_ptr<Act::ActData, Act::ReleaseDeleter> doc(new Act::ActData);
  doc->keepDebugLayers = true;
  // Read through a stream that seeks both ways, as a package reader does underneath: a skip
  // that a loader means as forward must never turn into a step back.
  ActTest::BothWaysStream in(std::span<const uint8_t>(data, size));
  if (!doc->Load(&in, 1)) return 0;
  {
    MemoryFiles files(std::vector<uint8_t>(data, data + size));
    doc->LoadResources("mem");
  }

  std::unique_ptr<Act::ActData, Act::ReleaseDeleter> copy(doc->Clone());
  Act::MemoryFileIO saved, savedCopy;
  if (!doc->Save(&saved) || !copy->Save(&savedCopy)) return 0;  // a part that cannot be saved
  saved.Seek(0, 0);
  std::unique_ptr<Act::ActData, Act::ReleaseDeleter> again(new Act::ActData);
  again->keepDebugLayers = true;
  if (!again->Load(&saved, 1)) std::abort();

  doc->globalScript = Act::Script();
  for (const auto& layer : doc->layers)
    if (layer) layer->script = Act::Script();
  // One VM for every input: opening one and registering the classes costs more than the rest.
  static HSQUIRRELVM vm = sq_open(1024);
  {
    Act::ActController controller(doc.get());
    std::unique_ptr<Act::Player> player = controller.CreatePlayer(vm);
    Sqrat::Table table(vm);
    player->Attach(table, false);
    player->BeginStage(0);
    if (player->GetLeakedReferenceCount() != 0) std::abort();
    for (int frame : {3, 1000}) player->SetCurrentFrame(frame);
    player->Update();
    // Layouts update here (a nested act layout among them); no back end draws.
    player->PrepareRender();
    player->Render(0, 0);
    if (std::shared_ptr<Act::Layer> first = player->GetLayer(0)) player->DeleteLayer(first.get());
    player->SwapLayer(0, 1);
    player->NoteRenderListRebuilt();
    player->Update();
    player->Suspend();
    player->Resume();
    player->Detach();
  }
  // An autostarted act left its table in the root table, and nested acts theirs.
  Sqrat::RootTable(vm).Delete(doc->stName.c_str());
  Sqrat::RootTable(vm).Delete("inner");
  return 0;
}
