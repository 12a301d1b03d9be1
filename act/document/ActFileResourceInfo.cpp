/*
 * Guards and performs the loading of nested act files. A thread-local chain of normalised paths,
 * kept by LoadingScope, refuses a file already being read further out, and thread-local counters,
 * kept by LoadBudget, cap how many nested acts and resources one outermost load may read. Load
 * resolves the descriptor's path, opens both guards, reads the document and its resources, and
 * only then builds a controller and a player. Assign gives a copy its own cloned document instead.
 */
#include "act/document/ActFileResourceInfo.h"

#include <algorithm>
#include <vector>

#include "act/document/ActController.h"
#include "act/document/ActData.h"
#include "act/document/Player.h"
#include "platform/host/window/Process.h"

namespace Act {

namespace {

// The act files being read on this thread, outermost first, each as the key below. Acts are
// read on one thread at a time (the binder read plans are process-wide), so the chain of one
// thread is the whole chain.
thread_local std::vector<std::string> t_loadingChain;

// The work of this thread's outermost load (see LoadBudget).
struct LoadWork {
  // Number of LoadBudget objects alive on this thread; zero means the next one starts a new
  // outermost load.
  int scopes = 0;
  int acts = 0;
  int64_t resources = 0;
  // Once set, every later Load within the same outermost load returns false at its budget check.
  std::string refusal;
};
thread_local LoadWork t_work;

// One spelling per file: absolute, '/'-separated, resolved, without extension and in lower
// case (paths name files case-insensitively).
std::string ChainKey(const std::string& path) {
  std::string full = paths::ToSlashes(path);
  if (!paths::IsAbsolute(full)) full = host::Process::GetCurrentDirectory() + "/" + full;
  // Only paths beginning with '/' are normalised; any other form is kept as spelled.
  if (!full.empty() && full[0] == '/') full = paths::Normalise(full);
  full = ActData::BasePathOf(full);
  // Lower-cases ASCII letters byte by byte and leaves other bytes unchanged, so "Sub/Child" and
  // "sub/child" give one key.
  std::transform(full.begin(), full.end(), full.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return full;
}

// The deleter calls Release instead of delete, and skips a null pointer, such as a failed Clone
// would give.
std::shared_ptr<ActData> ShareDocument(ActData* data) {
  return std::shared_ptr<ActData>(data, [](ActData* d) {
    if (d) d->Release();
  });
}

}  // namespace

ActFileResourceInfo::LoadingScope::LoadingScope(const std::string& path) {
  // An empty path marks nothing and leaves accepted_ false, so Load refuses it as well.
  if (path.empty()) return;
  std::string key = ChainKey(path);
  // For example, A nests B and B nests A: the chain is [a, b] when A comes up again, so the inner
  // A is refused.
  if (std::find(t_loadingChain.begin(), t_loadingChain.end(), key) != t_loadingChain.end()) return;
  t_loadingChain.push_back(std::move(key));
  accepted_ = true;
}

ActFileResourceInfo::LoadingScope::~LoadingScope() {
  // Scopes nest, so pop_back removes this scope's own key; a refused scope pushed nothing and pops
  // nothing.
  if (accepted_) t_loadingChain.pop_back();
}

// Only the first budget on a thread resets the counters. Nested loads open further budgets (scopes
// 1 to 2 and so on) that share the running counts.
ActFileResourceInfo::LoadBudget::LoadBudget() : outermost_(t_work.scopes == 0) {
  if (outermost_) t_work = LoadWork{};
  ++t_work.scopes;
}

ActFileResourceInfo::LoadBudget::~LoadBudget() { --t_work.scopes; }

int ActFileResourceInfo::LoadBudget::ActsRead() { return t_work.acts; }

int64_t ActFileResourceInfo::LoadBudget::ResourcesRead() { return t_work.resources; }

const std::string& ActFileResourceInfo::LoadBudget::Refusal() { return t_work.refusal; }

Binder<ActFileResourceInfo>& ActFileResourceInfo::StaticBinder() {
  static Binder<ActFileResourceInfo> binder("ActFileResourceInfo", ".?AVActFileResourceInfo@@",
                                            [](Binder<ActFileResourceInfo>& b) {
                                              b.AddProperty("resourceID", &ResourceInfo::resourceID);
                                              b.AddProperty("stFilePath", &ResourceInfo::stFilePath);
                                              b.AddProperty("stFileExt", &ResourceInfo::stFileExt);
                                            });
  return binder;
}

ActFileResourceInfo::~ActFileResourceInfo() { Unload(); }

bool ActFileResourceInfo::Save(IFileIO* stream) { return SaveRecord(this, stream); }

bool ActFileResourceInfo::Load(IFileIO* stream, int) { return LoadRecord(this, stream); }

bool ActFileResourceInfo::Unload() {
  // The player first: it works on the controller and the document.
  player.reset();
  controller.reset();
  actData.reset();
  return true;
}

bool ActFileResourceInfo::Load(const char* baseDir, bool reload) {
  GetFullPath(baseDir);
  std::string working = stFilePath + "." + stFileExt;
  // Without reload, a document that is already loaded is kept and true is returned, with no chain
  // or budget check.
  if (reload)
    Unload();
  else if (actData)
    return true;

  // Example: baseDir "acts" gives the prefix "acts/"; a working path "acts/sub/c.act" loses that
  // prefix and becomes "sub/c.act", so path is "acts/sub/c.act" and not "acts/acts/sub/c.act".
  std::string prefix = baseDir ? paths::ToSlashes(baseDir) : std::string();
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  if (!prefix.empty() && working.compare(0, prefix.size(), prefix) == 0) working.erase(0, prefix.size());
  const std::string path = prefix + working;

  // The chain check comes before the budget, so a self-nesting file is refused without using
  // budget. The scope stays open through LoadFile and LoadResources, so the acts nested inside see
  // this file.
  LoadingScope scope(path);
  if (!scope.Accepted()) return false;
  LoadBudget budget;
  if (!t_work.refusal.empty()) return false;
  // The check comes before the increment: 256 acts load, and the 257th sets the refusal.
  if (t_work.acts >= kMaxActsPerLoad) {
    t_work.refusal = "more than " + std::to_string(kMaxActsPerLoad) + " nested acts in one load; \"" + path +
                     "\" and the rest are not loaded";
    return false;
  }
  // Counted before the file is read, so a file that fails to read still uses budget.
  ++t_work.acts;

  std::shared_ptr<ActData> data = ShareDocument(new ActData);
  if (!data->LoadFile(path.c_str(), false)) return false;
  // Resources are counted after the document is read but before they are loaded, so a load that
  // goes over the limit loads none of them.
  t_work.resources += static_cast<int64_t>(data->resources.size());
  if (t_work.resources > kMaxResourcesPerLoad) {
    t_work.refusal = "nested acts of one load hold more than " + std::to_string(kMaxResourcesPerLoad) +
                     " resources; \"" + path + "\" and the rest are not loaded";
    return false;
  }
  // Against the outer act's folder, as the descriptor itself was resolved.
  if (!data->LoadResources(baseDir)) return false;
  // The controller gets a raw pointer to the document; actData keeps the document alive for it.
  auto made = std::make_shared<ActController>(data.get());
  std::unique_ptr<Player> created = made->CreatePlayer(nullptr);
  player = std::move(created);
  controller = std::move(made);
  actData = std::move(data);
  return true;
}

void ActFileResourceInfo::Assign(const ActFileResourceInfo& source) {
  // Self-assignment returns early, since the source's own document would otherwise be replaced.
  if (&source == this) return;
  resourceID = source.resourceID;
  stFilePath = source.stFilePath;
  stFileExt = source.stFileExt;
  // An unloaded source also unloads this one, so no older act stays under the new path.
  if (!source.actData) {
    Unload();
    return;
  }
  // No loading scope or budget applies here: the clone reads no file.
  std::shared_ptr<ActData> data = ShareDocument(source.actData->Clone());
  auto made = std::make_shared<ActController>(data.get());
  std::unique_ptr<Player> created = made->CreatePlayer(nullptr);
  // The previous player goes before the controller and document it works on.
  player = std::move(created);
  controller = std::move(made);
  actData = std::move(data);
}

int ActFileResourceInfo::GetWidth() const { return actData ? actData->screenWidth : 0; }

int ActFileResourceInfo::GetHeight() const { return actData ? actData->screenHeight : 0; }

}  // namespace Act
