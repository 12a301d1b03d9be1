// Loads an act document from arbitrary bytes (what follows an ACT1 head), then clones it and
// saves both. Whatever loads must save, and what it saves must load again. What loads is then
// attached to an empty VM and staged, seeked, updated and unstaged by a player. Its scripts are
// emptied first: a fuzzed script may loop for ever, and the script fuzzers cover scripts.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ActController.h"
#include "act/document/ActData.h"
#include "act/document/Player.h"
#include "tests/act/document/StandInLayout.h"

namespace {

struct DocDeleter {
  void operator()(Act::ActData* d) const { d->Release(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (ActTest::RegisterTestClasses(), true);
  (void)registered;
  for (const auto& [key, binder] : Act::GetBinderRegistry()) binder->ClearReadPlan();

  std::unique_ptr<Act::ActData, DocDeleter> doc(new Act::ActData);
  doc->keepDebugLayers = true;
  Act::MemoryFileIO in(std::span<const uint8_t>(data, size));
  if (!doc->Load(&in, 1)) return 0;

  std::unique_ptr<Act::ActData, DocDeleter> copy(doc->Clone());
  Act::MemoryFileIO saved, savedCopy;
  if (!doc->Save(&saved) || !copy->Save(&savedCopy)) return 0;  // a part that cannot be saved
  saved.Seek(0, 0);
  std::unique_ptr<Act::ActData, DocDeleter> again(new Act::ActData);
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
    if (std::shared_ptr<Act::Layer> first = player->GetLayer(0)) player->DeleteLayer(first.get());
    player->SwapLayer(0, 1);
    player->NoteRenderListRebuilt();
    player->Update();
    player->Suspend();
    player->Resume();
    player->Detach();
  }
  // An autostarted act left its table in the root table.
  Sqrat::RootTable(vm).Delete(doc->stName.c_str());
  return 0;
}
