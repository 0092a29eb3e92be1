#pragma once
// Loading libzarno2.so from the directory of the running program and reaching its module.

#include <string>

#include "plugin_api/winamp_vis.h"

namespace zarno::host {

class PluginLibrary {
 public:
  static constexpr const char* kFileName = "libzarno2.so";

  PluginLibrary() = default;
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;
  ~PluginLibrary();

  // dlopens `path` and takes module 0 of its header. False with `error()` saying why.
  bool load(const std::string& path);
  void* handle() const { return handle_; }
  winampVisModule* module() const { return module_; }
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  winampVisModule* module_ = nullptr;
  std::string error_;
};

// The directory of the running program (from /proc/self/exe), or "." when it cannot be read.
std::string programDirectory();

}  // namespace zarno::host
