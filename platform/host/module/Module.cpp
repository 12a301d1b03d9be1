/*
 * Turns a script's module name into candidate shared-object paths and loads the first one that
 * dlopen accepts. The handle is held until Close, a move-assignment or destruction. Symbol looks
 * up exports in the loaded object, and Error keeps the last loader message from a failed Open.
 */
#include "platform/host/module/Module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace host {

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    // The object loaded before is released before the other object's handle is taken over.
    Close();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

std::string Module::ProgramDirectory() {
  char buffer[PATH_MAX + 1];
  // readlink does not terminate the buffer, so the returned length bounds the string. Failure
  // gives an empty folder.
  const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (length <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::vector<std::string> Module::Candidates(const std::string& name) {
  if (name.empty()) return {};
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::size_t slash = path.rfind('/');
  const std::size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
  if (fileStart == path.size()) return {};  // a folder, not a file
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name. For example, "a.b/c" becomes "a.b/c.so".
  if (dot == std::string::npos || dot < fileStart) {
    path += ".so";
  } else {
    std::string extension = path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".dll") path = path.substr(0, dot) + ".so";
  }
  std::vector<std::string> out;
  // For example, "Foo.DLL" gives "<program folder>/Foo.so" and then "Foo.so", while
  // "plugins\\Foo.dll" gives only "plugins/Foo.so".
  if (slash == std::string::npos) {
    const std::string folder = ProgramDirectory();
    if (!folder.empty()) out.push_back(folder + "/" + path);
    out.push_back(path);  // the system's search (LD_LIBRARY_PATH, cache, default folders)
  } else {
    // dlopen takes a name with a slash as a path, relative to the current folder.
    out.push_back(path);
  }
  return out;
}

bool Module::Open(const std::string& name) {
  Close();
  error_.clear();
  const std::vector<std::string> candidates = Candidates(name);
  if (candidates.empty()) {
    error_ = "no module name";
    return false;
  }
  for (const std::string& candidate : candidates) {
    handle_ = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_) return true;
    const char* message = dlerror();
    // Each failure overwrites error_, so after the loop it holds the message from the last
    // candidate.
    if (message) error_ = message;
  }
  return false;
}

void Module::Close() {
  if (handle_) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

void* Module::Symbol(const char* name) const {
  if (!handle_ || !name) return nullptr;
  // Clears any pending loader error, so a caller can check dlerror after a null result.
  dlerror();
  return dlsym(handle_, name);
}

}  // namespace host
