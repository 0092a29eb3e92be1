#include "language/printer.h"

#include <bitset>
#include <cstdint>
#include <cstring>
#include <new>

#include "language/node_kind_info.h"

namespace zarno::language {
namespace {

constexpr int kRootLevel = 9;
// Where the grammar reads an operand at the logical level or tighter, a looser node needs
// parentheses even though the child level would allow it.
constexpr int kLogicalLevel = 6;
constexpr int kConditionalLevel = 7;

// What printing has written so far that later text depends on.
struct PrintState {
  const SymbolTable& symbols;
  std::string& out;
  // User variables the text has named already. The parser declares an unknown name only where
  // an assignment starts, so a name that first occurs elsewhere (as `(u)` did in the text
  // parsed) keeps its parentheses; a declaration's own target needs none.
  std::bitset<kSymbolCapacity> introduced;
};

void printNode(const ExprNode* node, int level, PrintState& state);

int childLevelFor(const NodeKindInfo& info, PrintItem item) {
  // A condition is parsed as a logical expression: a Conditional or an assignment there needs
  // parentheses, or `(a?b:c)?d:e` would print as `a?b:c?d:e`.
  if (info.baseKind == NodeKind::Conditional && item == kChild2) return kLogicalLevel;
  // The left side of `=` is parsed as a conditional, so an assignment there needs parentheses.
  if ((info.baseKind == NodeKind::Assign || info.baseKind == NodeKind::Declare) && item == kChild0) {
    return kConditionalLevel;
  }
  // The operand written second binds one level tighter, whichever stored child it is.
  return item == kChild1 ? info.childLevel - 1 : info.childLevel;
}

bool isUserVariable(const ExprNode* node) {
  return node->kind == NodeKind::Variable && node->symbol >= kFirstUserVariable && node->symbol < kSymbolCapacity;
}

void printNode(const ExprNode* node, int level, PrintState& state) {
  std::string& out = state.out;
  const SymbolTable& symbols = state.symbols;
  const NodeKindInfo& info = kindInfo(node->kind);
  if (isUserVariable(node) && !state.introduced[static_cast<size_t>(node->symbol)]) {
    state.introduced.set(static_cast<size_t>(node->symbol));
    out += '(';
    out += symbols.entry(node->symbol).name;
    out += ')';
    return;
  }
  const bool parenthesise = level < info.ownLevel;
  if (parenthesise) out += '(';
  for (PrintItem item : info.printItems) {
    switch (item) {
      case kEndItems:
        break;
      case kChild0:
      case kChild1:
      case kChild2: {
        int stored = item;
        if (node->swapped && item != kChild2) stored ^= 1;
        const ExprNode* child = node->child[stored];
        if (child == nullptr) continue;
        if (info.baseKind == NodeKind::Declare && item == kChild0 && isUserVariable(child)) {
          state.introduced.set(static_cast<size_t>(child->symbol));
        }
        printNode(child, childLevelFor(info, item), state);
        continue;
      }
      case kOperatorText:
        out += info.operatorText;
        continue;
      case kOperatorIfChild1:
        if (node->child[1] != nullptr) out += info.operatorText;
        continue;
      case kExtraText1:
        out += info.extraText1;
        continue;
      case kExtraText2:
        out += info.extraText2;
        continue;
      case kValueItem:
        // The most negative value has no positive twin: written as 2147483648 it scans back as
        // itself, where "-2147483648" would come back as a Negate and gain a minus every round.
        out += node->value() == INT32_MIN ? std::string("2147483648") : std::to_string(node->value());
        continue;
      case kSymbolName:
        if (node->symbol >= 0 && node->symbol < symbols.count()) out += symbols.entry(node->symbol).name;
        continue;
    }
    break;
  }
  if (parenthesise) out += ')';
}

}  // namespace

std::string printToString(const ExprNode* root, const SymbolTable& symbols, std::string_view suffix) {
  std::string out;
  PrintState state{symbols, out, {}};
  if (root != nullptr) printNode(root, kRootLevel, state);
  if (!out.empty()) out.append(suffix);
  return out;
}

int print(const ExprNode* root, const SymbolTable& symbols, char* output, int capacity, std::string_view suffix) {
  if (capacity <= 0) return -1;
  std::string text;
  try {
    text = printToString(root, symbols, suffix);
  } catch (const std::bad_alloc&) {
    output[0] = '\0';
    return -1;
  }
  if (text.size() + 1 > static_cast<size_t>(capacity)) {
    output[0] = '\0';
    return -1;
  }
  std::memcpy(output, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

}  // namespace zarno::language
