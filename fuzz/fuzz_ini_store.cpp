// Settings files as anything may have left them: the store reads every key as the
// private-profile rules say (checked against a model of those rules written here), sets a few
// keys (an existing one under another case, a new one in an existing section, one in a new
// section, an integer, names it must refuse), flushes, and a fresh read gives the new values,
// every other key unchanged and every untouched line of the old file, in order.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/ini_store.h"

namespace zarno::fuzz {
namespace {

constexpr size_t kMaxInput = 8192;
constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kMissing = "\x01missing";

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string upper(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The file's lines, each with its line ending.
std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t newline = text.find('\n', start);
    const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    lines.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

struct Key {
  std::string name;
  std::string value;
  int line = -1;  // in the file; -1 once set
};

struct Section {
  std::string name;
  std::map<std::string, Key> keys;  // by folded name: the first key of each name
};

// What a reader gives for the text after '=': one matching pair of enclosing quotes, double or
// single, is dropped, and only that one ("""""""" reads as six quotes).
std::string profileValue(std::string_view text) {
  text = trimmed(text);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return std::string(text);
}

// The keys a reader sees: the first section of each name and the first key of each name in it.
struct Model {
  std::map<std::string, Section> sections;  // by folded name
  std::vector<std::string> order;           // folded section names in file order
  std::string newline = "\n";               // what the store ends the lines it adds with
};

Model modelOf(const std::vector<std::string>& lines) {
  Model model;
  Section* current = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view text = lines[i];
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (i == 0 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    text = trimmed(text);
    if (text.starts_with('[')) {
      const size_t close = text.find(']');
      if (close == std::string_view::npos) continue;
      const std::string name(trimmed(text.substr(1, close - 1)));
      const auto [at, added] = model.sections.try_emplace(folded(name), Section{name, {}});
      current = added ? &at->second : nullptr;  // a later section of a known name is never read
      if (added) model.order.push_back(folded(name));
      continue;
    }
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = trimmed(text.substr(0, equals));
    if (name.empty() || current == nullptr) continue;
    current->keys.try_emplace(folded(name), Key{std::string(name), profileValue(text.substr(equals + 1)), static_cast<int>(i)});
  }
  if (!lines.empty() && lines.front().ends_with("\r\n")) model.newline = "\r\n";
  return model;
}

// The integer reader: an optional sign and the leading digits, modulo 2^32.
int profileInt(std::string_view text, int defaultValue) {
  if (text.empty()) return defaultValue;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    ++i;
  }
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  return static_cast<int>(negative ? 0u - value : value);
}

bool validName(std::string_view name) {
  return !name.empty() && trimmed(name).size() == name.size() &&
         name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}
bool validSection(std::string_view name) { return validName(name) && name.find(']') == std::string_view::npos; }
bool validKey(std::string_view name) {
  return validName(name) && name.find('=') == std::string_view::npos && name.front() != '[' && name.front() != ';' &&
         name.front() != '#';
}

void expectReads(const platform::IniStore& store, const Model& model, std::string_view when, std::string_view input) {
  for (const auto& [sectionKey, section] : model.sections) {
    for (const auto& [keyKey, key] : section.keys) {
      const std::string got = store.getString(section.name, key.name, kMissing);
      ZARNO_FUZZ_EXPECT(got == key.value, std::string(when) + ": [" + quoted(section.name) + "] " + quoted(key.name) +
                                              " reads " + quoted(got) + ", not " + quoted(key.value) + "\nfile " + quoted(input));
      const int number = store.getInt(upper(section.name), upper(key.name), -77);
      ZARNO_FUZZ_EXPECT(number == profileInt(key.value, -77),
                        std::string(when) + ": getInt of " + quoted(key.value) + " gives " + std::to_string(number));
    }
    const std::string absent = store.getString(section.name, "\x02 no such key", kMissing);
    ZARNO_FUZZ_EXPECT(absent == kMissing, std::string(when) + ": a missing key reads " + quoted(absent));
  }
}

struct Change {
  std::string section;
  std::string key;
  std::string value;
};

}  // namespace
}  // namespace zarno::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zarno::fuzz::privateDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarno;
  using namespace zarno::fuzz;
  if (size > kMaxInput) return -1;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> oldLines = linesOf(input);
  Model model = modelOf(oldLines);

  const std::string path = writePrivateFile("settings.ini", data, size);
  platform::IniStore store(path);
  ZARNO_FUZZ_EXPECT(store.problem().empty(), "a small regular file is refused: " + store.problem());
  expectReads(store, model, "as read", input);

  // The values come from the end of the file, so that blanks, line breaks and NULs reach them.
  auto tail = [&](size_t fromEnd, size_t length) {
    return std::string(input.substr(size > fromEnd ? size - fromEnd : 0, length));
  };
  std::vector<Change> changes;
  size_t pick = size;
  for (const std::string& sectionKey : model.order) {
    const Section& section = model.sections.at(sectionKey);
    if (section.keys.empty()) continue;
    auto key = section.keys.begin();
    std::advance(key, static_cast<std::ptrdiff_t>(pick % section.keys.size()));
    changes.push_back({section.name, upper(key->second.name), tail(3, 7)});
    break;
  }
  if (!model.order.empty()) {
    const Section& section = model.sections.at(model.order[pick % model.order.size()]);
    changes.push_back({section.name, "Fuzz Key", tail(11, 9)});
  }
  changes.push_back({"Zarno Fuzz", "value", tail(21, 12)});
  changes.push_back({"Zarno Fuzz", "a=b", "refused"});
  changes.push_back({"a]b", "key", "refused"});
  changes.push_back({" Zarno", "key", "refused"});
  changes.push_back({"Zarno", ";key", "refused"});

  std::vector<bool> replaced(oldLines.size(), false);
  for (const Change& change : changes) {
    const bool valid = validSection(change.section) && validKey(change.key);
    const bool set = store.setString(change.section, change.key, change.value);
    ZARNO_FUZZ_EXPECT(set == valid, "setString [" + quoted(change.section) + "] " + quoted(change.key) +
                                        (set ? " is taken" : " is refused") + "\nfile " + quoted(input));
    if (!valid) continue;
    const std::string_view cut = std::string_view(change.value).substr(0, change.value.find_first_of(std::string_view("\r\n\0", 3)));
    Section& section = model.sections.try_emplace(folded(change.section), Section{change.section, {}}).first->second;
    Key& key = section.keys.try_emplace(folded(change.key), Key{change.key, {}, -1}).first->second;
    if (key.line >= 0) replaced[static_cast<size_t>(key.line)] = true;
    key.value = std::string(trimmed(cut));
    key.line = -1;
  }
  const int number = static_cast<int>(size * 2654435761u);
  ZARNO_FUZZ_EXPECT(store.setInt("zarno fuzz", "Number", number), "setInt is refused");
  model.sections.at("zarno fuzz").keys.insert_or_assign("number", Key{"Number", std::to_string(number), -1});
  expectReads(store, model, "after setting", input);

  ZARNO_FUZZ_EXPECT(store.flush() && !store.dirty(), "flush fails for " + path);
  platform::IniStore reread(path);
  ZARNO_FUZZ_EXPECT(reread.problem().empty(), "the written file is refused: " + reread.problem());
  expectReads(reread, model, "read back", input);

  // Every line the changes did not replace is still there, in order, byte for byte; the
  // file's last line may have gained its line ending.
  std::string written;
  {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ZARNO_FUZZ_EXPECT(file != nullptr, "cannot open " + path);
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) written.append(buffer, got);
    std::fclose(file);
  }
  const std::vector<std::string> newLines = linesOf(written);
  size_t at = 0;
  for (size_t i = 0; i < oldLines.size(); ++i) {
    if (replaced[i]) continue;
    const std::string& old = oldLines[i];
    const bool last = i + 1 == oldLines.size() && !old.ends_with('\n');
    while (at < newLines.size() && newLines[at] != old && !(last && newLines[at] == old + model.newline)) ++at;
    ZARNO_FUZZ_EXPECT(at < newLines.size(), "line " + std::to_string(i + 1) + " " + quoted(old) + " is lost\nfile " +
                                                 quoted(input) + "\nwritten " + quoted(written));
    ++at;
  }
  return 0;
}
