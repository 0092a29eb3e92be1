/*
 * Finds compiled-in data by a linear search of the generated table, and can copy it out to a file.
 */
#include "platform/embedded_resources.h"

#include <cstdio>

namespace zarno::platform {

std::span<const uint8_t> findResource(std::string_view type, int id) {
  for (size_t i = 0; i < kEmbeddedResourceCount; ++i) {
    const EmbeddedResource& r = kEmbeddedResources[i];
    if (r.type == type && r.id == id) return {r.data, r.size};
  }
  return {};
}

bool writeResourceToFile(std::string_view type, int id, const std::string& path) {
  std::span<const uint8_t> bytes = findResource(type, id);
  if (bytes.empty()) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that the file is closed even after a short write; buffered bytes may
  // fail to be written only here.
  return std::fclose(file) == 0 && written;
}

}  // namespace zarno::platform
