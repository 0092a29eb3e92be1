#include "bene_breeding.h"

#include <cctype>

#include "language/mutation.h"
#include "language/parse_error.h"
#include "language/parser.h"
#include "language/printer.h"
#include "language/symbol_table.h"

namespace zarno::collection {

namespace {

std::string trim(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  size_t end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

struct Group {
  size_t open;   // position of '('
  size_t close;  // position of the matching ')'
};

// Parenthesised groups whose content has no comma at its own depth: each is a whole
// subexpression, whether it is a bracketed term or the argument of a one-argument call.
std::vector<Group> groupsOf(const std::string& s) {
  std::vector<Group> groups;
  // Two stacks kept in step, one entry per open bracket: where it opened and whether a comma was
  // seen directly inside it. In "f(x,(y+1))" the comma at 3 rules out the outer pair, so the
  // result is just {4, 8}.
  std::vector<size_t> opens;
  std::vector<bool> commas;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '(' || c == '[' || c == '{') {
      // Square and curly brackets take an entry so that their commas are not charged to the
      // bracket around them; npos keeps them from becoming groups.
      opens.push_back(c == '(' ? i : std::string::npos);
      commas.push_back(false);
    } else if (c == ')' || c == ']' || c == '}') {
      // A closer with nothing open means unbalanced text, and the groups found so far are dropped
      // too.
      if (opens.empty()) return {};
      size_t open = opens.back();
      bool comma = commas.back();
      opens.pop_back();
      commas.pop_back();
      if (c == ')' && open != std::string::npos && !comma && i > open + 1) groups.push_back({open, i});
    } else if (c == ',' && !commas.empty()) {
      commas.back() = true;
    }
  }
  return groups;
}

// An n of zero or less gives 0 without drawing, which also avoids a remainder by zero.
int draw(language::RandomGenerator& random, int n) { return n <= 0 ? 0 : random.next() % n; }

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Every whole-word `name` in `s` replaced by `with`.
std::string replaceWord(const std::string& s, std::string_view name, const std::string& with, int& count) {
  // The scan runs over s while the result grows apart from it, so a replacement that contains the
  // name itself is not replaced again. In "max(x,1)" just the argument matches, since the x of max
  // follows a letter.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, name.size(), name) == 0 && (i == 0 || !isWordChar(s[i - 1])) &&
        (i + name.size() >= s.size() || !isWordChar(s[i + name.size()]))) {
      out += with;
      i += name.size();
      ++count;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// The last element of a statement's comma list, with a term added: "a=…,e" becomes "a=…,(e)+term".
std::string addToValue(const std::string& statement, const std::string& term) {
  int depth = 0;
  size_t lastComma = std::string::npos;
  for (size_t i = 0; i < statement.size(); ++i) {
    char c = statement[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c == ',' && depth == 0) lastComma = i;
  }
  // Without a comma at depth 0 the whole statement is the value. The added brackets make the term
  // apply to all of it, whatever operators it contains.
  const size_t start = lastComma == std::string::npos ? 0 : lastComma + 1;
  return statement.substr(0, start) + "(" + statement.substr(start) + ")" + term;
}

}  // namespace

std::optional<std::string> graftSound(const std::string& text, language::RandomGenerator& random) {
  std::vector<std::string> statements = splitStatements(text);
  if (statements.empty()) return std::nullopt;
  std::string& image = statements.back();
  if (isColourStatement(image)) return std::nullopt;
  static const char* const kSpectrumRings[] = {"+fft(rad(x,y))/3", "+fft(rad(x,y)/2)/3", "+fft(abs(x-X/2)+abs(y-Y/2))/3",
                                               "+fft(theta(x,y)/4)/3"};
  static const char* const kWaveTerms[] = {"+(snd(rad(x,y))-128)/3", "+(snd(x)-128)/3", "+(sndl(x)-sndr(y))/4",
                                           "+(lopass(rad(x,y),3)-128)/3", "+vol(x)/5", "+vol(rad(x,y))/4"};
  int count = 0;
  // The gestures that change the picture's shape (the first four) come up twice as often as the
  // terms added to its colours; they are drawn around the picture's centre, whatever its size.
  switch (draw(random, 12)) {
    case 0: {  // the picture shaken by the waveform
      const int k = 6 + 2 * draw(random, 3);
      image = replaceWord(image, "x", "(x+(snd(y)-128)/" + std::to_string(k) + ")", count);
      break;
    }
    case 1:
    case 8: {  // a zoom that pulses with the bass: scale 1 in silence, 3/4 on a loud kick
      std::string zoomX = "((x-X/2)*(320-bass(64)/2)/256+X/2)";
      std::string zoomY = "((y-Y/2)*(320-bass(64)/2)/256+Y/2)";
      image = replaceWord(image, "x", zoomX, count);
      image = replaceWord(image, "y", zoomY, count);
      break;
    }
    case 9: {  // the picture swaying with the bass, row by row in one smooth wave
      const int k = 1024 * (2 + draw(random, 3));
      image = replaceWord(image, "x", "(x+(sin(y*2+t*3)-128)*bass(64)/" + std::to_string(k) + ")", count);
      break;
    }
    case 10:
    case 11: {  // ripples from the centre that the bass drives
      image = replaceWord(image, "x", "(x+(sin(rad(x,y)*4-t*4)-128)*bass(64)/4096)", count);
      image = replaceWord(image, "y", "(y+(cos(rad(x,y)*4-t*4)-128)*bass(64)/4096)", count);
      break;
    }
    case 2:
    case 3:  // rings or fans lit by the spectrum
      image = addToValue(image, kSpectrumRings[draw(random, 4)]);
      count = 1;
      break;
    case 4:
    case 5:  // the waveform or the volume drawn into the pattern
      image = addToValue(image, kWaveTerms[draw(random, 6)]);
      count = 1;
      break;
    case 6: {  // time that surges with the volume
      image = replaceWord(image, "t", "(t+vol(0)/" + std::to_string(8 + 4 * draw(random, 3)) + ")", count);
      break;
    }
    default: {  // colours that brighten with the volume or follow the spectrum
      for (std::string& s : statements) {
        if (s.size() > 2 && s[1] == '=' && (s[0] == 'l' || s[0] == 'b' || s[0] == 'g')) {
          s = s[0] == 'l' ? "l=peg(" + s.substr(2) + "+vol(0)/4)" : std::string(1, s[0]) + "=peg(" + s.substr(2) + "+fft(x/4)/4)";
          count = 1;
          break;
        }
      }
      if (count == 0) {
        image = addToValue(image, kSpectrumRings[draw(random, 4)]);
        count = 1;
      }
      break;
    }
  }
  if (count == 0) return std::nullopt;
  return joinStatements(statements);
}

std::vector<std::string> splitStatements(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string statement = trim(text.substr(start, end - start));
    if (!statement.empty()) out.push_back(statement);
    // After the last piece this is text.size() + 1, which ends the loop. Empty pieces are skipped,
    // so "a;; b;" gives "a" and "b".
    start = end + 1;
  }
  return out;
}

std::string joinStatements(const std::vector<std::string>& statements) {
  std::string out;
  for (const std::string& s : statements) {
    if (!out.empty()) out += "; ";
    out += s;
  }
  return out;
}

bool isColourStatement(const std::string& statement) {
  // Expects trimmed text, as the letter must come first. "r=x" qualifies; "r==x" does not, and the
  // length test makes reading index 2 valid.
  return statement.size() > 2 && statement[1] == '=' && statement[2] != '=' &&
         std::string_view("pgrbhsl").find(statement[0]) != std::string_view::npos;
}

std::optional<std::string> mutateBene(const std::string& text, language::RandomGenerator& random, int rate,
                                      bool colours) {
  std::vector<std::string> statements = splitStatements(text);
  for (std::string& statement : statements) {
    bool colour = isColourStatement(statement);
    // Skipped statements are kept as they are and never parsed, so they cannot make the call fail.
    if (colour && !colours) continue;
    // Each statement gets its own table, and mutating and printing must use the one its tree was
    // parsed with.
    language::SymbolTable symbols;
    language::ParseError error;
    const char* position = statement.c_str();
    language::ExprTree tree = language::parseStatement(position, symbols, error);
    if (!tree) return std::nullopt;
    language::mutateTree(tree, symbols, rate, random);
    statement = language::printToString(tree.root(), symbols);
  }
  return joinStatements(statements);
}

// Takes the colour statements of one formula and the rest of the other, colours first so that the
// picture stays last. Picture "r=x; x+y" with colours "g=y; t" gives "g=y; x+y".
std::string crossStatements(const std::string& picture, const std::string& colours) {
  std::vector<std::string> out;
  for (const std::string& s : splitStatements(colours)) {
    if (isColourStatement(s)) out.push_back(s);
  }
  for (const std::string& s : splitStatements(picture)) {
    if (!isColourStatement(s)) out.push_back(s);
  }
  return joinStatements(out);
}

std::optional<std::string> crossSubexpression(const std::string& host, const std::string& donor,
                                              language::RandomGenerator& random) {
  std::vector<std::string> hostStatements = splitStatements(host);
  std::vector<std::string> donorStatements = splitStatements(donor);
  if (hostStatements.empty() || donorStatements.empty()) return std::nullopt;
  std::string& target = hostStatements.back();
  const std::string& from = donorStatements.back();
  if (isColourStatement(target) || isColourStatement(from)) return std::nullopt;
  std::vector<Group> into = groupsOf(target);
  std::vector<Group> out = groupsOf(from);
  if (into.empty() || out.empty()) return std::nullopt;
  Group a = into[size_t(draw(random, int(into.size())))];
  Group b = out[size_t(draw(random, int(out.size())))];
  // The host keeps its own brackets and takes the donor's content: "x+(y*2)" with "abs(t-1)" gives
  // "x+(t-1)". Groups have no comma at their own depth, so a call's argument count stays the same.
  target = target.substr(0, a.open + 1) + from.substr(b.open + 1, b.close - b.open - 1) + target.substr(a.close);
  return joinStatements(hostStatements);
}

}  // namespace zarno::collection
