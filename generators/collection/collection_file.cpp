/*
 * Converts between bene records and the tool's two text formats, with each file loaded or stored
 * in one piece and parsed in memory. libraryFileText and readLibraryFileText form a pair:
 * check-format passes a file through both and compares the bytes, so a change to the written
 * layout makes older library files differ.
 */
#include "collection_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zarno::collection {

namespace {

// Line ends are cut only at the back, where getline leaves the CR of a CR LF file.
std::string trimmed(std::string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && (s[begin] == ' ' || s[begin] == '\t')) ++begin;
  while (end > begin && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\r' || s[end - 1] == '\n')) --end;
  return std::string(s.substr(begin, end - begin));
}

// The fixed moment the collection's dates count from: 18 December 2026, 12:00:00.
std::string creationDate(int index) {
  // One second per index: 3661 gives 13:01:01. The day is fixed, so the times rise up to index
  // 43199, which gives 23:59:59.
  int seconds = index % 60;
  int minutes = index / 60 % 60;
  int hours = 12 + index / 3600;
  char text[32];
  std::snprintf(text, sizeof text, "12/18/2026 %02d:%02d:%02d", hours % 24, minutes, seconds);
  return text;
}

}  // namespace

bool readWholeFile(const std::string& path, std::string& out) {
  // Binary mode keeps CR LF as it stands, which the byte comparison in check-format relies on. An
  // empty file gives true and an empty string.
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  out = bytes.str();
  return true;
}

bool writeWholeFile(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

// Appends to `out` without clearing it; after a bad line the records read before it are still
// there.
bool readCoreFile(const std::string& path, std::vector<CollectionBene>& out, std::string& error) {
  std::string text;
  if (!readWholeFile(path, text)) {
    error = "cannot read " + path;
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::string clean = trimmed(line);
    if (clean.empty() || clean[0] == '#') continue;
    size_t first = clean.find('|');
    size_t second = first == std::string::npos ? first : clean.find('|', first + 1);
    if (second == std::string::npos) {
      error = path + ":" + std::to_string(number) + ": expected family|name|bene";
      return false;
    }
    // Only the first two bars split the line; later ones stay in the text, so "fire|Blaze|a|b" has
    // the text "a|b".
    CollectionBene bene{trimmed(clean.substr(0, first)), trimmed(clean.substr(first + 1, second - first - 1)),
                        trimmed(clean.substr(second + 1))};
    if (bene.family.empty() || bene.name.empty() || bene.text.empty()) {
      error = path + ":" + std::to_string(number) + ": empty field";
      return false;
    }
    out.push_back(std::move(bene));
  }
  return true;
}

std::string libraryFileText(const std::vector<CollectionBene>& benes) {
  std::string out = "version=34\r\n";
  for (size_t i = 0; i < benes.size(); ++i) {
    out += "name=" + benes[i].name + "\r\n";
    out += "bene=" + benes[i].text + "\r\n";
    out += "creator=Zarno\r\n";
    out += "fileversion=34\r\n";
    out += "creationdate=" + creationDate(static_cast<int>(i)) + "\r\n";
    out += "end\r\n\r\n";
  }
  return out;
}

std::vector<CollectionBene> readLibraryFileText(std::string_view text) {
  std::vector<CollectionBene> out;
  CollectionBene open;
  bool isOpen = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // Steps over the newline; after a last line without one this passes the size and ends the
    // loop.
    at = end + 1;
    if (line.starts_with("name=")) {
      // A new name drops an open record that never reached its end line.
      open = CollectionBene{{}, std::string(line.substr(5)), {}};
      isOpen = true;
    } else if (line.starts_with("bene=") && isOpen) {
      open.text = std::string(line.substr(5));
    } else if (line.starts_with("end") && isOpen) {
      out.push_back(std::move(open));
      // `open` has just been moved from, so bene= and end lines are ignored until the next name=
      // fills it again.
      isOpen = false;
    }
  }
  return out;
}

}  // namespace zarno::collection
