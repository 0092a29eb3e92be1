/*
 * Loads the plug-in and finds its first module, and works out the directory to load it from.
 */
#include "host/plugin_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace zarno::host {

PluginLibrary::~PluginLibrary() {
  // The library stays loaded: its static objects end with the process, after Quit.
}

bool PluginLibrary::load(const std::string& path) {
  // RTLD_NOW makes an unresolved symbol fail here, with a reason to show, rather than in the
  // middle of a frame.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    error_ = reason != nullptr ? reason : "unknown error";
    return false;
  }
  auto getHeader = reinterpret_cast<winampVisGetHeaderType>(dlsym(handle_, "winampVisGetHeader"));
  if (getHeader == nullptr) {
    error_ = "it has no winampVisGetHeader";
    return false;
  }
  winampVisHeader* header = getHeader();
  module_ = header != nullptr && header->getModule != nullptr ? header->getModule(0) : nullptr;
  if (module_ == nullptr) {
    error_ = "it offers no visualisation module";
    return false;
  }
  return true;
}

std::string programDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  // readlink() adds no terminating zero, so the length bounds the string.
  std::string exe(path, static_cast<size_t>(length));
  const size_t slash = exe.rfind('/');
  // A program at /opt/bin/zarno gives /opt/bin, and one at /zarno an empty string.
  return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

}  // namespace zarno::host
