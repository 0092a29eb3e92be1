/*
 * Gives the fuzz targets their failure report, temporary files and printable dumps of raw bytes.
 * The first call that needs the directory creates it, sets ZARNO_HOME and registers its removal,
 * and later calls reuse the same path. Failures here go through the same fatal report as a broken
 * property.
 */
#include "fuzz_support.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zarno::fuzz {
namespace {

void removePrivateDirectory();

std::string makePrivateDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zarno-fuzz.XXXXXX";
  // mkdtemp replaces the X's in place, so from here on pattern holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a private directory", pattern);
  setenv("ZARNO_HOME", pattern.c_str(), 1);
  std::atexit(removePrivateDirectory);
  return pattern;
}

void removePrivateDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(privateDirectory(), ignored);
}

}  // namespace

void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\n==== zarno fuzz: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  // A trap raises a signal instead of exiting normally, so exit handlers do not run.
  __builtin_trap();
}

const std::string& privateDirectory() {
  // Never destroyed: the exit handler that removes it runs after static destructors.
  static const std::string& directory = *new std::string(makePrivateDirectory());
  return directory;
}

std::string writePrivateFile(std::string_view name, const uint8_t* bytes, std::size_t size) {
  std::string path = privateDirectory() + "/" + std::string(name);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) fail("cannot create", path);
  const bool written = size == 0 || std::fwrite(bytes, 1, size, file) == size;
  // Closing comes first in the test: it flushes buffered bytes, whose errors show up only here,
  // and it must happen even after a short write.
  if (std::fclose(file) != 0 || !written) fail("cannot write", path);
  return path;
}

std::string quoted(std::string_view bytes) {
  std::string out = "\"";
  // Unsigned, so that byte 0xE9 prints as \xe9 and is not sign-extended.
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    }
  }
  return out + "\"";
}

}  // namespace zarno::fuzz
