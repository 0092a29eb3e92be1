#pragma once
// The static per-kind table: arity, printing precedence, print items, sharing. One row for every
// kind 0 to 83; kinds with no meaning have an empty row (arity 0, no print items).

#include <array>
#include <cstdint>

#include "language/node_kind.h"

namespace zarno::language {

// Print items, in the order a node prints (and is walked).
enum PrintItem : int8_t {
  kEndItems = -1,
  kChild0 = 0,
  kChild1 = 1,
  kChild2 = 2,
  kOperatorText = 4,
  kOperatorIfChild1 = 5,  // the operator text only when child 1 exists
  kExtraText1 = 6,
  kExtraText2 = 7,
  kValueItem = 8,         // the Number value in decimal
  kSymbolName = 9,
};

inline constexpr int kMaxPrintItems = 6;

struct NodeKindInfo {
  NodeKind baseKind;           // the kind restored after compilation
  const char* operatorText;    // at most 3 characters
  int8_t arity;
  bool commutative;            // + and * only
  int8_t ownLevel;             // higher binds looser
  int8_t childLevel;
  bool shareable;              // may be reused as a common subexpression
  std::array<PrintItem, kMaxPrintItems> printItems;  // ended by kEndItems when shorter
  const char* extraText1;
  const char* extraText2;
};

inline constexpr int kNodeKindCount = 84;

// Row of `kind`; nullptr (after showing "Internal Error: Need to define an ntd!") for a kind of
// 84 or more, or a negative one.
const NodeKindInfo* nodeKindInfo(NodeKind kind);
// Row of a kind known to be in the table.
const NodeKindInfo& kindInfo(NodeKind kind);

}  // namespace zarno::language
