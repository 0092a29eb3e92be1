/*
 * Builds, at compile time, one row per node kind that tells how the kind prints, how tightly it
 * binds and which kind it goes back to after compilation, and looks rows up by kind. Because the
 * print items also give the order in which children are visited, a child that a row does not name
 * is skipped by code that follows the items, such as the parser's depth check. The table is first
 * filled with empty rows, then overwritten kind by kind and spot-checked by static assertions.
 */
#include "language/node_kind_info.h"

#include "platform/message_sink.h"

namespace zarno::language {
namespace {

using K = NodeKind;
using Items = std::array<PrintItem, kMaxPrintItems>;

constexpr Items kNoItems = {kEndItems, kEndItems, kEndItems, kEndItems, kEndItems, kEndItems};
constexpr Items kBinaryItems = {kChild0, kOperatorText, kChild1, kEndItems, kEndItems, kEndItems};
constexpr Items kUnaryItems = {kOperatorText, kChild0, kEndItems, kEndItems, kEndItems, kEndItems};
constexpr Items kValueItems = {kValueItem, kEndItems, kEndItems, kEndItems, kEndItems, kEndItems};
constexpr Items kNameItems = {kSymbolName, kEndItems, kEndItems, kEndItems, kEndItems, kEndItems};
// The comma is printed only when child 1 exists, so the last link of an argument or sequence chain
// ends without one: a chain of x and y gives x, then the comma, then y.
constexpr Items kListItems = {kChild0, kOperatorIfChild1, kChild1, kEndItems, kEndItems, kEndItems};
constexpr Items kCallItems = {kSymbolName, kOperatorText, kChild0, kExtraText1, kEndItems, kEndItems};
constexpr Items kSampleItems = {kOperatorText, kChild0, kExtraText1, kChild1, kExtraText2, kEndItems};
// The condition is stored in child 2 but written first, so c?a:b goes through child 2, child 0 and
// child 1. Parser::conditional fills the children in the matching places.
constexpr Items kConditionalItems = {kChild2, kOperatorText, kChild0, kExtraText1, kChild1, kEndItems};
// Compiler kinds that keep the replaced node as a child: walking (and so restoring) reaches it.
constexpr Items kSavedChild1Items = {kChild1, kEndItems, kEndItems, kEndItems, kEndItems, kEndItems};
constexpr Items kReducedItems = {kChild0, kOperatorText, kEndItems, kEndItems, kEndItems, kEndItems};
constexpr Items kSavedChild0Items = {kChild0, kEndItems, kEndItems, kEndItems, kEndItems, kEndItems};

constexpr NodeKindInfo row(K base, const char* op, int arity, int own, int child, bool shareable, Items items,
                           const char* extra1 = nullptr, const char* extra2 = nullptr) {
  // Commutative follows from the base kind, so the MultiplyBy rows, whose base is Multiply, get it
  // too until buildTable clears it.
  return NodeKindInfo{base, op, static_cast<int8_t>(arity), base == K::Add || base == K::Multiply,
                      static_cast<int8_t>(own), static_cast<int8_t>(child), shareable, items, extra1, extra2};
}
constexpr NodeKindInfo binary(K kind, const char* op, int level, bool shareable) {
  return row(kind, op, 2, level, level, shareable, kBinaryItems);
}
constexpr NodeKindInfo unused(int kind) { return row(static_cast<K>(kind), "", 0, 0, 0, false, kNoItems); }

constexpr std::array<NodeKindInfo, kNodeKindCount> buildTable() {
  std::array<NodeKindInfo, kNodeKindCount> t{};
  // Fills the gaps, such as 29 and 43, with rows that end at once. A value-initialised row would
  // not do: its print items would be 0, which is kChild0, and its operator text null.
  for (int k = 0; k < kNodeKindCount; ++k) t[k] = unused(k);

  t[0] = row(K::Number, "", 0, 0, 0, false, kValueItems);
  t[1] = row(K::Variable, "", 0, 0, 0, false, kNameItems);
  // The levels mirror the parser's grammar functions: 2 for term, 3 for additive, 4 for
  // comparison, 5 for shift, 6 for logical, 7 for conditional and 8 for assignment. A change of
  // precedence has to be made in both places.
  t[2] = binary(K::Add, "+", 3, true);
  t[3] = binary(K::Subtract, "-", 3, true);
  t[4] = binary(K::Multiply, "*", 2, true);
  t[5] = binary(K::Divide, "/", 2, true);
  t[6] = binary(K::Modulo, "%", 2, true);
  t[7] = binary(K::Less, "<", 4, true);
  t[8] = binary(K::Greater, ">", 4, true);
  t[9] = binary(K::Equal, "==", 4, true);
  t[10] = binary(K::LessEqual, "<=", 4, true);
  t[11] = binary(K::GreaterEqual, ">=", 4, true);
  t[12] = binary(K::NotEqual, "<>", 4, true);
  t[13] = binary(K::Assign, "=", 8, false);
  t[14] = binary(K::LogicalAnd, "&&", 6, false);
  t[15] = binary(K::LogicalOr, "||", 6, false);
  t[16] = binary(K::BitAnd, "&", 6, false);
  t[17] = binary(K::BitOr, "|", 6, false);
  t[18] = binary(K::BitXor, "^", 6, true);
  t[19] = row(K::LogicalNot, "!", 1, 0, 0, false, kUnaryItems);
  t[20] = row(K::BitNot, "~", 1, 0, 0, false, kUnaryItems);
  t[21] = binary(K::ShiftLeft, "<<", 5, false);
  t[22] = binary(K::ShiftRight, ">>", 5, false);
  // Child level 9 is looser than any operator's own level, the loosest being 8: between the
  // brackets and the comma the parser accepts a whole assignment.
  t[23] = row(K::SourcePixel, "[", 2, 0, 9, true, kSampleItems, ",", "]");
  t[24] = row(K::Conditional, "?", 3, 7, 9, true, kConditionalItems, ":");
  t[25] = row(K::Call, "(", 1, 0, 9, true, kCallItems, ")");
  t[26] = row(K::Argument, ",", 2, 0, 9, false, kListItems);
  t[27] = row(K::Negate, "-", 1, 0, 0, false, kUnaryItems);
  t[28] = row(K::PreviousPixel, "{", 2, 0, 9, true, kSampleItems, ",", "}");
  t[30] = binary(K::Declare, "=", 8, false);
  t[31] = row(K::Sequence, ",", 2, 0, 9, false, kListItems);

  // A folded constant's value sits in child 0 (not a node), its saved original in child 1.
  t[35] = row(K::Number, "", 0, 0, 0, false, kSavedChild1Items);
  t[39] = row(K::Variable, "", 0, 0, 0, false, kNameItems);
  for (int k = 40; k <= 42; ++k) t[k] = row(K::Argument, ",", 2, 0, 9, false, kListItems);
  // The constant operand of a strength-reduced operator is part of its kind: no print item
  // names it, so it is neither walked nor a class of the template key.
  for (int k = 44; k <= 50; ++k) t[k] = row(K::Multiply, "*", 2, 2, 2, true, kReducedItems);
  for (int k = 51; k <= 56; ++k) t[k] = row(K::Divide, "/", 2, 2, 2, true, kReducedItems);
  // A shared value keeps a copy of the node it replaced in child 0; it loads its slot instead.
  t[57] = row(K::SharedValue, "", 0, 0, 0, false, kSavedChild0Items);
  for (int k = 58; k <= 81; ++k) t[k] = row(K::Call, "(", 1, 0, 9, true, kCallItems, ")");
  // Only the parser's + and * may have their operands exchanged.
  for (int k = 44; k <= 50; ++k) t[k].commutative = false;
  return t;
}

constexpr std::array<NodeKindInfo, kNodeKindCount> kTable = buildTable();

static_assert(kTable[toInt(K::Add)].commutative && kTable[toInt(K::Multiply)].commutative);
static_assert(!kTable[toInt(K::MultiplyBy2)].commutative && kTable[toInt(K::MultiplyBy2)].shareable);
static_assert(kTable[toInt(K::CallTan)].baseKind == K::Call && kTable[toInt(K::DivideBy16)].baseKind == K::Divide);
static_assert(kTable[toInt(K::FoldedConstant)].baseKind == K::Number && kTable[toInt(K::RegisterX)].baseKind == K::Variable);
static_assert(kTable[toInt(K::SecondArgument)].baseKind == K::Argument);

}  // namespace

const NodeKindInfo* nodeKindInfo(NodeKind kind) {
  int32_t k = toInt(kind);
  if (k < 0 || k >= kNodeKindCount) {
    platform::showMessage("Internal Error: Need to define an ntd!");
    return nullptr;
  }
  return &kTable[k];
}

const NodeKindInfo& kindInfo(NodeKind kind) {
  // A kind outside the table, such as None (85), gets this empty row instead of a message, so a
  // loop over its print items stops at the first one.
  static constexpr NodeKindInfo kEmpty = unused(toInt(NodeKind::None));
  int32_t k = toInt(kind);
  return k >= 0 && k < kNodeKindCount ? kTable[k] : kEmpty;
}

}  // namespace zarno::language
