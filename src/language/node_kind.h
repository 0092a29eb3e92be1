#pragma once
// Node kinds of the expression tree. The operator kinds are the token codes of their operators;
// kinds 32 and above exist only while the code generator compiles a tree.

#include <cstdint>

namespace zarno::language {

enum class NodeKind : int32_t {
  Number = 0,
  Variable = 1,
  Add = 2,
  Subtract = 3,
  Multiply = 4,
  Divide = 5,
  Modulo = 6,
  Less = 7,
  Greater = 8,
  Equal = 9,
  LessEqual = 10,
  GreaterEqual = 11,
  NotEqual = 12,
  Assign = 13,
  LogicalAnd = 14,
  LogicalOr = 15,
  BitAnd = 16,
  BitOr = 17,
  BitXor = 18,
  LogicalNot = 19,
  BitNot = 20,
  ShiftLeft = 21,
  ShiftRight = 22,
  SourcePixel = 23,
  Conditional = 24,
  Call = 25,
  Argument = 26,
  Negate = 27,
  PreviousPixel = 28,
  Declare = 30,
  Sequence = 31,

  // Compiler kinds.
  FoldedConstant = 35,
  RegisterX = 39,
  PlainArgument = 40,
  FirstArgument = 41,
  SecondArgument = 42,
  MultiplyBy1 = 44,
  MultiplyBy2 = 45,
  MultiplyBy3 = 46,
  MultiplyBy4 = 47,
  MultiplyBy5 = 48,
  MultiplyBy8 = 49,
  MultiplyBy9 = 50,
  DivideBy0 = 51,
  DivideBy1 = 52,
  DivideBy2 = 53,
  DivideBy4 = 54,
  DivideBy8 = 55,
  DivideBy16 = 56,
  SharedValue = 57,
  CallAbs = 58,
  CallCos = 59,
  CallSin = 60,
  CallPeg = 61,
  CallSaw = 62,
  CallTri = 63,
  CallSnd = 64,
  CallSndl = 65,
  CallSndr = 66,
  CallPal2 = 67,
  CallPal1 = 68,
  CallFft = 69,
  CallAsin = 70,
  CallAcos = 71,
  CallDsin = 72,
  CallDecay = 73,
  CallDecay2 = 74,
  CallDecay3 = 75,
  CallRotate = 76,
  CallTheta = 77,
  CallRad = 78,
  CallAtan = 79,
  CallExp = 80,
  CallTan = 81,

  // Never the kind of a node: "the call stays a call of its evaluator" in the built-in table,
  // and the key of special and continuation templates.
  None = 85,
};

constexpr int32_t toInt(NodeKind kind) { return static_cast<int32_t>(kind); }

}  // namespace zarno::language
