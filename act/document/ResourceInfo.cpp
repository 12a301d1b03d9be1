/*
 * Turns stored resource paths into whole '/'-separated paths and back into paths relative to the
 * program's folder, and saves and loads the mesh and texture descriptors built on them. SaveRecord
 * rewrites stFilePath to its relative form only while the binder writes it, then restores the
 * whole path. LoadRecord reads schema and values, then joins the stored path to the program's
 * folder again. The mesh descriptor follows its record with counted position and index arrays. The
 * texture descriptor saves only the record, and when loaded finds its image by trying extensions
 * in turn.
 */
#include "act/document/ResourceInfo.h"

#include "act/document/ActFileResourceInfo.h"

#include <algorithm>
#include <cstring>

#include "platform/actgraphics/ActGraphics.h"
#include "platform/host/text/Cp932.h"
#include "platform/host/window/Process.h"

namespace Act {

namespace paths {

bool IsAbsolute(const std::string& path) {
  // Example: "/a", "\\a" and "C:x" count as absolute; "a/b" and "" do not. Any text whose second
  // character is ':' counts.
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() >= 2 && path[1] == ':');
}

std::string ToSlashes(const std::string& path) {
  std::string out = path;
  const char* begin = out.c_str();
  for (const char* p = begin; *p;) {
    const char* next = host::text::Next(p);
    // Next steps over whole characters, so only a '\\' that is a one-byte character of its own is
    // replaced; writing through out does not reallocate, so begin stays valid.
    if (next == p + 1 && *p == '\\') out[static_cast<size_t>(p - begin)] = '/';
    p = next;
  }
  return out;
}

std::string Normalise(const std::string& absolute) {
  std::vector<std::string> segments;
  size_t pos = 0;
  // The '<=' takes the segment after the last '/'. Example: "/a/./b/../c" keeps a, then c, giving
  // "/a/c"; a ".." at the root is dropped.
  while (pos <= absolute.size()) {
    size_t slash = absolute.find('/', pos);
    if (slash == std::string::npos) slash = absolute.size();
    const std::string segment = absolute.substr(pos, slash - pos);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    pos = slash + 1;
  }
  std::string out;
  for (const std::string& s : segments) out += "/" + s;
  if (out.empty()) out = "/";
  // A trailing separator names the same folder; keep it so the caller's text stays recognisable.
  if (absolute.size() > 1 && absolute.back() == '/' && out != "/") out += '/';
  return out;
}

std::string JoinExecutableDirectory(const std::string& stored) {
  // A drive path is returned untouched and never normalised.
  if (stored.size() >= 2 && stored[1] == ':') return stored;
  const std::string& dir = host::Process::ExecutableDirectory();
  const std::string joined =
      !stored.empty() && (stored[0] == '/' || stored[0] == '\\') ? dir + stored : dir + "/" + stored;
  // Example: dir "/app", stored "res/../t.png" joins to "/app/res/../t.png" and normalises to
  // "/app/t.png"; a joined path not rooted in '/' is returned as joined.
  return IsAbsolute(joined) && joined[0] == '/' ? Normalise(ToSlashes(joined)) : joined;
}

}  // namespace paths

void ResourceInfo::GetFullPath(const char* baseDir) {
  // An empty path with no base stays empty.
  if (stFilePath.empty() && !(baseDir && *baseDir)) {
    // Nothing to make whole: the system call fails on an empty name and leaves it.
  } else if (paths::IsAbsolute(stFilePath)) {
    // kept as it is
  } else if (baseDir && *baseDir) {
    // One separator between them, also when the base already ends with one.
    const char last = baseDir[std::strlen(baseDir) - 1];
    // Example: "/d/" and "x.png" give "/d/x.png". This branch does not resolve ".." segments.
    stFilePath = std::string(baseDir) + (last == '/' || last == '\\' ? "" : "/") + stFilePath;
  } else {
    const std::string cwd = host::Process::GetCurrentDirectory();
    // With no current directory, the path stays relative.
    if (!cwd.empty()) stFilePath = paths::Normalise(cwd + "/" + paths::ToSlashes(stFilePath));
  }
  // Each branch ends here, so separators are always '/'.
  stFilePath = paths::ToSlashes(stFilePath);
}

std::string ResourceInfo::MakeRelativePath(const std::string& target, const std::string& base) {
  // The root of an absolute path: "/" or the drive text before the first ':'.
  auto root = [](const std::string& p) -> std::string {
    if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return "/";
    const size_t colon = p.find(':');
    return colon == std::string::npos ? std::string() : p.substr(0, colon) + ":";
  };
  const std::string targetRoot = root(target);
  // A relative target, or roots whose texts differ (such as "C:" and "/"), returns target
  // unchanged.
  if (targetRoot.empty() || targetRoot != root(base)) return target;

  auto split = [](const std::string& p) {
    std::vector<std::string> segments;
    size_t pos = 0;
    while (pos < p.size()) {
      const size_t slash = p.find('/', pos);
      if (slash == std::string::npos) {
        segments.push_back(p.substr(pos));
        break;
      }
      segments.push_back(p.substr(pos, slash - pos));
      pos = slash + 1;
    }
    return segments;
  };
  const std::vector<std::string> t = split(paths::ToSlashes(target));
  const std::vector<std::string> b = split(paths::ToSlashes(base));
  size_t k = 0;
  while (k < t.size() && k < b.size() && t[k] == b[k]) ++k;
  std::string out;
  for (size_t i = k; i < b.size(); ++i) out += "../";
  for (size_t i = k; i < t.size(); ++i) {
    if (i > k) out += '/';
    out += t[i];
  }
  return out;
}

template <class T>
bool ResourceInfo::SaveRecord(T* self, IFileIO* stream) {
  if (!stream) return false;
  // The path is made whole first, so it is measured from the program's folder and not from a
  // relative text.
  GetFullPath(nullptr);
  const std::string relative = MakeRelativePath(stFilePath, host::Process::ExecutableDirectory());
  stFilePath = relative;
  bool ok = T::StaticBinder().WriteSchema(stream, false);
  ok = T::StaticBinder().Table().WriteValues(self, stream) && ok;
  // Restored whatever the writes returned, so the descriptor keeps the path it had before Save.
  stFilePath = paths::JoinExecutableDirectory(relative);
  GetFullPath(nullptr);
  return ok;
}

template <class T>
bool ResourceInfo::LoadRecord(T* self, IFileIO* stream) {
  // Descriptor records always carry their schema and have no flag byte; the version is not
  // looked at. A record cut short fails: what follows it would be read from the wrong place.
  if (!stream) return false;
  // A bad schema fails before stFilePath is touched.
  if (!T::StaticBinder().ReadSchema(stream, false)) return false;
  const bool values = T::StaticBinder().Table().ReadValues(self, stream);
  // Joined even when ReadValues failed, so the path is always whole afterwards.
  stFilePath = paths::JoinExecutableDirectory(stFilePath);
  GetFullPath(nullptr);
  return values;
}

// ---- IFSResourceInfo ----

Binder<IFSResourceInfo>& IFSResourceInfo::StaticBinder() {
  // These three properties, in this order, make up the saved record.
  static Binder<IFSResourceInfo> binder("IFSResourceInfo", ".?AVIFSResourceInfo@@", [](Binder<IFSResourceInfo>& b) {
    b.AddProperty("resourceID", &ResourceInfo::resourceID);
    b.AddProperty("stFilePath", &ResourceInfo::stFilePath);
    b.AddProperty("stFileExt", &ResourceInfo::stFileExt);
  });
  return binder;
}

bool IFSResourceInfo::Save(IFileIO* stream) {
  if (!SaveRecord(this, stream)) return false;
  uint32_t count = static_cast<uint32_t>(positions.size());
  if (!stream->WriteInt32(&count)) return false;
  for (const auto& p : positions)
    if (!stream->Write(p.data(), 12)) return false;
  count = static_cast<uint32_t>(indices.size());
  if (!stream->WriteInt32(&count)) return false;
  return indices.empty() || stream->Write(indices.data(), count * 4u);
}

bool IFSResourceInfo::Load(IFileIO* stream, int version) {
  if (!LoadRecord(this, stream)) return false;
  uint32_t count = 0;
  // A stored count larger than the bytes left fails before anything is allocated.
  if (!stream->ReadInt32(&count) || count > stream->Remaining() / 12) return false;
  positions.assign(count, {0.0f, 0.0f, 0.0f});
  for (auto& p : positions)
    if (!stream->Read(p.data(), 12)) return false;
  if (!stream->ReadInt32(&count) || count > stream->Remaining() / 4) return false;
  indices.assign(count, 0);
  // Each index is 4 bytes; zero indices reads nothing.
  return count == 0 || stream->Read(indices.data(), count * 4u);
}

bool IFSResourceInfo::Unload() {
  positions.clear();
  indices.clear();
  return true;
}

bool IFSResourceInfo::Resize(int vertexCount, int indexCount) {
  // Example: Resize(-3, 5) empties positions and gives five indices.
  positions.resize(static_cast<size_t>(std::max(vertexCount, 0)), {0.0f, 0.0f, 0.0f});
  indices.resize(static_cast<size_t>(std::max(indexCount, 0)), 0);
  return true;
}

// ---- TextureResourceInfo ----

Binder<TextureResourceInfo>& TextureResourceInfo::StaticBinder() {
  static Binder<TextureResourceInfo> binder("TextureResourceInfo", ".?AVTextureResourceInfo@@",
                                            [](Binder<TextureResourceInfo>& b) {
                                              b.AddProperty("resourceID", &ResourceInfo::resourceID);
                                              b.AddProperty("stFilePath", &ResourceInfo::stFilePath);
                                              b.AddProperty("stFileExt", &ResourceInfo::stFileExt);
                                            });
  return binder;
}

bool TextureResourceInfo::Save(IFileIO* stream) {
  // A write that failed is reported: a record cut short would be read back from the wrong place.
  return SaveRecord(this, stream);
}

bool TextureResourceInfo::Load(IFileIO* stream, int version) { return LoadRecord(this, stream); }

bool TextureResourceInfo::Unload() {
  // Reports false when nothing was loaded.
  if (!texture.HasTexture()) return false;
  texture = TextureHandle();
  return true;
}

bool TextureResourceInfo::Load(const char* baseDir, bool reload) {
  // Without reload, an already held texture ends the call with true.
  GetFullPath(baseDir);
  std::string working = stFilePath;
  if (reload)
    Unload();
  else if (texture.HasTexture())
    return true;

  std::string prefix = baseDir ? paths::ToSlashes(baseDir) : std::string();
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  // Example: baseDir "/d" and path "/d/img/a.png" give prefix "/d/" and working "img/a.png".
  if (!prefix.empty() && working.compare(0, prefix.size(), prefix) == 0) working.erase(0, prefix.size());
  const size_t slash = working.rfind('/');
  const size_t dot = working.rfind('.');
  // A dot after the last '/' starts the extension: "img/a.png" becomes "img/a", while "dir.v/a" is
  // kept.
  if (slash != std::string::npos && dot != std::string::npos && dot > slash) working.erase(dot);

  IGraphics* graphics = GetGraphics();
  if (graphics) {
    // Tries "/d/img/a.dds", then ".png", ".bmp" and the bare name. The first that yields a texture
    // wins and sets the size.
    for (const char* ext : {".dds", ".png", ".bmp", ""}) {
      const ResourceHandle handle = graphics->LoadTexture((prefix + working + ext).c_str());
      if (handle.Texture()) {
        texture = TextureHandle::Over(handle);
        imageWidth = texture.width;
        imageHeight = texture.height;
        break;
      }
    }
  }
  // False when there is no graphics or no candidate loaded.
  return texture.HasTexture();
}

// The record steps for the kinds that live in files of their own.
template bool ResourceInfo::SaveRecord(ActFileResourceInfo*, IFileIO*);
// Instantiated here because the template bodies exist only in this file.
template bool ResourceInfo::LoadRecord(ActFileResourceInfo*, IFileIO*);

}  // namespace Act
