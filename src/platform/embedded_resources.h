#pragma once
// Data compiled into the program from the files under resources/, looked up by type and id
// ("TEXT" 118 is the built-in bene collection, "JPG" 123 the default picture, "PNG" N the
// program icon N pixels wide).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarno::platform {

struct EmbeddedResource {
  const char* type;
  int id;
  const uint8_t* data;
  size_t size;
};

// The generated table.
extern const EmbeddedResource kEmbeddedResources[];
extern const size_t kEmbeddedResourceCount;

// The bytes of a resource; empty when there is none of that type and id.
std::span<const uint8_t> findResource(std::string_view type, int id);
// Writes a resource byte for byte to `path`, creating or truncating it; false when there is no
// such resource or the file cannot be written.
bool writeResourceToFile(std::string_view type, int id, const std::string& path);

}  // namespace zarno::platform
