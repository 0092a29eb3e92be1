// fuzz_fixed_mutations: the mutated inputs of the fixed fuzz prefix that CI runs. They are made
// from the checked-in corpus and dictionary alone, by a generator of our own, with none of the
// coverage feedback that steers libFuzzer: the same seed, count and corpus give the same inputs,
// byte for byte, on every machine and in every build (fuzz/README.md says why that matters).
//
//   fuzz_fixed_mutations --seed S --count N --max-len L [--dict FILE] CORPUS_DIR OUT_DIR
//
// writes OUT_DIR/000000 to OUT_DIR/<N-1>: each a corpus input (taken in byte order of the file
// names) changed by one to five of the mutations libFuzzer makes (bytes erased, inserted,
// changed, shuffled or copied, integers in text or binary nudged, a piece of another input
// spliced in, a dictionary token put in), cut to L bytes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// splitmix64: small, fully defined, the same on every platform and library (the standard
// distributions are not).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [0, bound); 0 when bound is 0.
  size_t below(size_t bound) { return bound == 0 ? 0 : static_cast<size_t>(next() % bound); }
  uint8_t byte() { return static_cast<uint8_t>(next()); }

 private:
  uint64_t state_;
};

std::optional<Bytes> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The tokens of a libFuzzer dictionary: one quoted text a line (name= before it optional), with
// \\, \" and \xNN escapes; comments and blank lines skipped.
std::optional<std::vector<Bytes>> readDictionary(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<Bytes> tokens;
  for (std::string line; std::getline(in, line);) {
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open) continue;
    Bytes token;
    for (size_t i = open + 1; i < close; ++i) {
      if (line[i] != '\\' || i + 1 >= close) {
        token.push_back(static_cast<uint8_t>(line[i]));
      } else if (line[i + 1] == 'x' && i + 3 < close && hexDigit(line[i + 2]) >= 0 && hexDigit(line[i + 3]) >= 0) {
        token.push_back(static_cast<uint8_t>(hexDigit(line[i + 2]) * 16 + hexDigit(line[i + 3])));
        i += 3;
      } else {
        token.push_back(static_cast<uint8_t>(line[++i]));
      }
    }
    if (!token.empty()) tokens.push_back(std::move(token));
  }
  return tokens;
}

// Every draw from the generator is a statement of its own: the order in which a call's
// arguments are evaluated is the compiler's choice.
class Mutator {
 public:
  Mutator(uint64_t seed, const std::vector<Bytes>& corpus, const std::vector<Bytes>& dictionary, size_t maxLength)
      : random_(seed), corpus_(corpus), dictionary_(dictionary), maxLength_(maxLength) {}

  Bytes next() {
    Bytes input = corpus_[random_.below(corpus_.size())];
    const size_t steps = 1 + random_.below(5);
    for (size_t i = 0; i < steps; ++i) mutate(input);
    if (input.size() > maxLength_) input.resize(maxLength_);
    return input;
  }

 private:
  void mutate(Bytes& b) {
    if (b.empty()) {
      b.push_back(random_.byte());
      return;
    }
    switch (random_.below(11)) {
      case 0: {  // erase a few bytes
        const size_t at = random_.below(b.size());
        const size_t count = 1 + random_.below(std::min<size_t>(16, b.size() - at));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + count));
        break;
      }
      case 1: {  // insert a byte
        const size_t at = random_.below(b.size() + 1);
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), random_.byte());
        break;
      }
      case 2: {  // insert a run of one byte: random, 0 or 0xFF
        const uint8_t kinds[] = {random_.byte(), 0x00, 0xFF};
        const uint8_t value = kinds[random_.below(3)];
        const size_t at = random_.below(b.size() + 1);
        const size_t count = 3 + random_.below(30);
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), count, value);
        break;
      }
      case 3: {  // change a byte
        const size_t at = random_.below(b.size());
        b[at] = random_.byte();
        break;
      }
      case 4: {  // flip a bit
        const size_t at = random_.below(b.size());
        b[at] ^= static_cast<uint8_t>(1u << random_.below(8));
        break;
      }
      case 5: {  // shuffle a few bytes
        const size_t at = random_.below(b.size());
        const size_t count = std::min<size_t>(1 + random_.below(8), b.size() - at);
        for (size_t i = count; i > 1; --i) std::swap(b[at + i - 1], b[at + random_.below(i)]);
        break;
      }
      case 6:
        changeTextInteger(b);
        break;
      case 7:
        changeBinaryInteger(b);
        break;
      case 8: {  // copy a piece of the input over or into another place of it
        const size_t from = random_.below(b.size());
        const size_t count = 1 + random_.below(std::min<size_t>(64, b.size() - from));
        const Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + count));
        place(b, piece);
        break;
      }
      case 9: {  // a piece of another corpus input
        const Bytes& other = corpus_[random_.below(corpus_.size())];
        if (other.empty()) break;
        const size_t from = random_.below(other.size());
        const size_t count = 1 + random_.below(std::min<size_t>(256, other.size() - from));
        place(b, Bytes(other.begin() + static_cast<std::ptrdiff_t>(from),
                       other.begin() + static_cast<std::ptrdiff_t>(from + count)));
        break;
      }
      default:  // a dictionary token
        if (dictionary_.empty()) {
          const size_t at = random_.below(b.size());
          b[at] = random_.byte();
        } else {
          place(b, dictionary_[random_.below(dictionary_.size())]);
        }
        break;
    }
  }

  // Puts `piece` into `b` at a random place, inserted or over what is there.
  void place(Bytes& b, const Bytes& piece) {
    const size_t at = random_.below(b.size() + 1);
    if (random_.below(2) == 0) {
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
    } else {
      if (b.size() < at + piece.size()) b.resize(at + piece.size());
      std::copy(piece.begin(), piece.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }

  // A decimal number written in the input, made one more or less, doubled, halved or another.
  void changeTextInteger(Bytes& b) {
    const size_t start = random_.below(b.size());
    size_t first = start;
    while (first < b.size() && (b[first] < '0' || b[first] > '9')) ++first;
    if (first == b.size()) {
      b[start] = static_cast<uint8_t>('0' + random_.below(10));
      return;
    }
    size_t end = first;
    int64_t value = 0;
    while (end < b.size() && b[end] >= '0' && b[end] <= '9' && end - first < 18) value = value * 10 + (b[end++] - '0');
    switch (random_.below(5)) {
      case 0: ++value; break;
      case 1: --value; break;
      case 2: value *= 2; break;
      case 3: value /= 2; break;
      default: value = static_cast<int64_t>(random_.next() % 10000000000ull); break;
    }
    const std::string text = std::to_string(value);
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(first), b.begin() + static_cast<std::ptrdiff_t>(end));
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(first), text.begin(), text.end());
  }

  // A 1-, 2- or 4-byte integer at a random place, either byte order, nudged by up to ±10 or set
  // to an edge value.
  void changeBinaryInteger(Bytes& b) {
    const size_t widths[] = {1, 2, 4};
    const size_t width = widths[random_.below(3)];
    if (b.size() < width) {
      const size_t at = random_.below(b.size());
      b[at] = random_.byte();
      return;
    }
    const size_t at = random_.below(b.size() - width + 1);
    const bool big = random_.below(2) == 1;
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint32_t{b[at + (big ? width - 1 - i : i)]} << (8 * i);
    const uint32_t edges[] = {0u, 1u, 0x7Fu, 0x80u, 0xFFu, 0x7FFFu, 0x8000u, 0xFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    if (random_.below(4) == 0) {
      value = edges[random_.below(std::size(edges))];
    } else {
      value += static_cast<uint32_t>(random_.below(21)) - 10u;
    }
    for (size_t i = 0; i < width; ++i) b[at + (big ? width - 1 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
  }

  Random random_;
  const std::vector<Bytes>& corpus_;
  const std::vector<Bytes>& dictionary_;
  size_t maxLength_;
};

int usage() {
  std::fprintf(stderr, "usage: fuzz_fixed_mutations --seed S --count N --max-len L [--dict FILE] CORPUS_DIR OUT_DIR\n");
  return 2;
}

std::optional<uint64_t> number(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*text == '\0' || *end != '\0') return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<uint64_t> seed, count, maxLength;
  const char* dictionaryPath = nullptr;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 < argc && arg == "--seed") {
      seed = number(argv[++i]);
    } else if (i + 1 < argc && arg == "--count") {
      count = number(argv[++i]);
    } else if (i + 1 < argc && arg == "--max-len") {
      maxLength = number(argv[++i]);
    } else if (i + 1 < argc && arg == "--dict") {
      dictionaryPath = argv[++i];
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (!seed || !count || !maxLength || *maxLength == 0 || paths.size() != 2) return usage();

  // Byte order of the names, not the directory's order, which differs between file systems.
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(paths[0], error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
  std::vector<Bytes> corpus;
  for (const auto& file : files) {
    std::optional<Bytes> bytes = readFile(file);
    if (!bytes) {
      std::fprintf(stderr, "fuzz_fixed_mutations: cannot read %s\n", file.c_str());
      return 1;
    }
    corpus.push_back(std::move(*bytes));
  }
  if (error || corpus.empty()) {
    std::fprintf(stderr, "fuzz_fixed_mutations: no corpus in %s\n", paths[0]);
    return 1;
  }
  std::vector<Bytes> dictionary;
  if (dictionaryPath != nullptr) {
    std::optional<std::vector<Bytes>> tokens = readDictionary(dictionaryPath);
    if (!tokens) {
      std::fprintf(stderr, "fuzz_fixed_mutations: cannot read %s\n", dictionaryPath);
      return 1;
    }
    dictionary = std::move(*tokens);
  }

  std::filesystem::create_directories(paths[1], error);
  Mutator mutator(*seed, corpus, dictionary, static_cast<size_t>(*maxLength));
  for (uint64_t i = 0; i < *count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%06llu", static_cast<unsigned long long>(i));
    const Bytes input = mutator.next();
    std::ofstream out(std::filesystem::path(paths[1]) / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    if (!out) {
      std::fprintf(stderr, "fuzz_fixed_mutations: cannot write into %s\n", paths[1]);
      return 1;
    }
  }
  return 0;
}
