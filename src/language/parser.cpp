/*
 * Parses one statement by recursive descent into an ExprTree, with one function for each
 * precedence level. token_ is the single lookahead: the functions below statement() start with the
 * first token of their construct in it and leave the token after the construct there, unless the
 * text has ended. Names are looked up in the symbol table as they are met, and new variables are
 * added on the way. Nodes belong to nodes_ until the statement succeeds; a failure unwinds by
 * exception to parseStatement, which frees them.
 */
#include "language/parser.h"

#include <new>
#include <utility>
#include <vector>

#include "language/lexer.h"
#include "language/node_kind_info.h"

namespace zarno::language {
namespace {

// Measured without recursion, which is the point of measuring it.
bool deeperThanAllowed(const ExprNode* root) {
  // Depth counts nodes from the root at 1. For a+b+c the Sequence is 1, the outer Add 2, the inner
  // Add 3 and a is 4.
  std::vector<std::pair<const ExprNode*, int>> pending{{root, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxTreeDepth) return true;
    for (PrintItem item : kindInfo(node->kind).printItems) {
      if (item == kEndItems) break;
      // Items above kChild2 are text, not child slots. A Number names no child, so the value it
      // keeps in child 0 is not followed as a pointer.
      if (item <= kChild2 && node->child[item] != nullptr) pending.emplace_back(node->child[item], depth + 1);
    }
  }
  return false;
}

// Unwinds a failed statement to parseStatement; never leaves this file.
struct ParseAbort {};

class Parser {
 public:
  Parser(const char* text, SymbolTable& symbols, ParseError& error) : lexer_(text, error), symbols_(symbols) {}

  ExprNode* statement();
  const char* position() const { return lexer_.position(); }
  // Goes by the list, not the tree, because an abort leaves finished operands that no parent holds
  // yet. A slot left null by a failed allocation does no harm to delete.
  void freeNodes() {
    for (ExprNode* node : nodes_) delete node;
    nodes_.clear();
  }

 private:
  ExprNode* assignment();
  ExprNode* conditional();
  ExprNode* logical();
  ExprNode* shift();
  ExprNode* comparison();
  ExprNode* additive();
  ExprNode* term();
  ExprNode* unary();
  ExprNode* primary();
  ExprNode* call(int symbol);
  ExprNode* sample(bool previous);

  ExprNode* make(NodeKind kind, ExprNode* c0 = nullptr, ExprNode* c1 = nullptr, ExprNode* c2 = nullptr) {
    nodes_.push_back(nullptr);  // the slot first, so that no node can escape the list
    nodes_.back() = new ExprNode(kind, c0, c1, c2);
    return nodes_.back();
  }
  bool is(TokenKind kind) const { return token_.kind == kind; }
  [[noreturn]] void abort(MessageId id, const char* detail = nullptr) {
    lexer_.report(id, detail);
    throw ParseAbort{};
  }
  void nextOrAbort() {
    if (!lexer_.next(token_)) abort(MessageId::ExpressionNotComplete);
  }
  // After a complete operand the text may end: a stale lookahead then ends every construct.
  // A lexical error there fails the statement rather than silently ending it early.
  void nextAfterOperand() {
    if (!lexer_.next(token_) && lexer_.lastFailedOnError()) throw ParseAbort{};
  }
  void expect(TokenKind kind, MessageId id) {
    if (!is(kind)) abort(id);
  }

  // Counts recursion in assignment() and unary(), since every recursive path of the grammar passes
  // through one of them; this bounds the use of the stack. ((x)) reaches 3: the statement's own
  // assignment and one for each pair of parentheses.
  struct Nesting {
    explicit Nesting(Parser& p) : parser(p) {
      if (++parser.depth_ > kMaxNesting) parser.abort(MessageId::NestingTooDeep);
    }
    ~Nesting() { --parser.depth_; }
    Parser& parser;
  };

  Lexer lexer_;
  SymbolTable& symbols_;
  Token token_;
  std::vector<ExprNode*> nodes_;
  int depth_ = 0;
};

// statement -> assignment { ',' assignment }
ExprNode* Parser::statement() {
  ExprNode* root = nullptr;
  ExprNode* last = nullptr;
  do {
    nextOrAbort();
    ExprNode* element = make(NodeKind::Sequence, assignment());
    (last ? last->child[1] : root) = element;
    last = element;
  } while (is(TokenKind::Comma));
  // Nesting limits only recursion. Long lists and operator chains are built by loops, so they can
  // make a deep tree while depth_ stays low.
  if (deeperThanAllowed(root)) abort(MessageId::NestingTooDeep);
  return root;
}

// assignment -> conditional [ '=' conditional ]
ExprNode* Parser::assignment() {
  Nesting nesting(*this);
  bool declared = false;
  if (is(TokenKind::Identifier) && symbols_.find(token_.text) < 0) {
    // Added before the left side is parsed, because primary() rejects names it cannot find. Only a
    // name that starts an assignment gets this: in 1+foo a new foo is an unknown identifier. If
    // the name cannot be added, declared stays false and primary() reports it.
    declared = symbols_.addVariable(token_.text) >= 0;
  }
  ExprNode* left = conditional();
  if (!is(TokenKind::Assign)) return left;
  // A declaration stores into its variable's slot: `foo+1=3` has no slot to store into.
  if (declared && left->kind != NodeKind::Variable) abort(MessageId::VariableExpected);
  nextOrAbort();
  // The value is a conditional, not an assignment, so a nested one needs parentheses, as in
  // a=(b=1).
  ExprNode* value = conditional();
  return make(declared ? NodeKind::Declare : NodeKind::Assign, left, value);
}

// conditional -> logical [ '?' assignment ':' assignment ]
ExprNode* Parser::conditional() {
  ExprNode* condition = logical();
  if (!is(TokenKind::Question)) return condition;
  nextOrAbort();
  ExprNode* then = assignment();
  expect(TokenKind::Colon, MessageId::ColonExpected);
  nextOrAbort();
  // Reading a full assignment here makes chains group to the right: a?b:c?d:e is a?b:(c?d:e).
  ExprNode* otherwise = assignment();
  return make(NodeKind::Conditional, then, otherwise, condition);
}

// logical -> shift { ('&&' | '||' | '&' | '|' | '^') shift }
ExprNode* Parser::logical() {
  // All five operators share one level and group from the left, unlike in C: a|b&c is (a|b)&c.
  ExprNode* left = shift();
  while (is(TokenKind::AndAnd) || is(TokenKind::OrOr) || is(TokenKind::Ampersand) || is(TokenKind::Bar) ||
         is(TokenKind::Caret)) {
    // The cast holds because operator kinds share their numbers with the tokens; renumbering one
    // enum alone would build wrong nodes.
    auto kind = static_cast<NodeKind>(token_.kind);
    nextOrAbort();
    left = make(kind, left, shift());
  }
  return left;
}

// shift -> comparison { ('<<' | '>>') comparison }
ExprNode* Parser::shift() {
  // Shifts bind looser than comparisons here, the reverse of C: 1<<2>1 is 1<<(2>1).
  ExprNode* left = comparison();
  while (is(TokenKind::ShiftLeft) || is(TokenKind::ShiftRight)) {
    auto kind = static_cast<NodeKind>(token_.kind);
    nextOrAbort();
    left = make(kind, left, comparison());
  }
  return left;
}

// comparison -> additive { ('<' | '>' | '==' | '<=' | '>=' | '<>') additive }
ExprNode* Parser::comparison() {
  ExprNode* left = additive();
  while (token_.kind >= TokenKind::Less && token_.kind <= TokenKind::NotEqual) {
    auto kind = static_cast<NodeKind>(token_.kind);
    nextOrAbort();
    left = make(kind, left, additive());
  }
  return left;
}

// additive -> term { ('+' | '-') term }
ExprNode* Parser::additive() {
  ExprNode* left = term();
  while (is(TokenKind::Plus) || is(TokenKind::Minus)) {
    auto kind = static_cast<NodeKind>(token_.kind);
    nextOrAbort();
    // The tree so far becomes the left operand, which gives 10-4-3 as (10-4)-3 = 3.
    left = make(kind, left, term());
  }
  return left;
}

// term -> unary { ('*' | '/' | '%') unary }
ExprNode* Parser::term() {
  ExprNode* left = unary();
  while (is(TokenKind::Star) || is(TokenKind::Slash) || is(TokenKind::Percent)) {
    auto kind = static_cast<NodeKind>(token_.kind);
    nextOrAbort();
    left = make(kind, left, unary());
  }
  return left;
}

// unary -> '-' unary | '!' unary | '~' unary | primary
ExprNode* Parser::unary() {
  NodeKind kind;
  if (is(TokenKind::Minus)) {
    kind = NodeKind::Negate;
  } else if (is(TokenKind::Bang)) {
    kind = NodeKind::LogicalNot;
  } else if (is(TokenKind::Tilde)) {
    kind = NodeKind::BitNot;
  } else {
    return primary();
  }
  Nesting nesting(*this);
  nextOrAbort();
  return make(kind, unary());
}

// primary -> NUMBER | NAME | NAME '(' args ')' | '(' assignment ')' | '[' assignment ',' assignment ']'
//          | '{' assignment ',' assignment '}'
ExprNode* Parser::primary() {
  switch (token_.kind) {
    case TokenKind::LParen: {
      nextOrAbort();
      ExprNode* inner = assignment();
      expect(TokenKind::RParen, MessageId::RightParenthesisExpected);
      nextAfterOperand();
      return inner;
    }
    case TokenKind::Number: {
      ExprNode* number = make(NodeKind::Number);
      number->setValue(token_.value);
      nextAfterOperand();
      return number;
    }
    case TokenKind::Identifier: {
      int symbol = symbols_.find(token_.text);
      if (symbol < 0) abort(MessageId::UnknownIdentifier, token_.text);
      if (symbols_.entry(symbol).kind == SymbolKind::Function) return call(symbol);
      ExprNode* variable = make(NodeKind::Variable);
      variable->symbol = symbol;
      nextAfterOperand();
      return variable;
    }
    case TokenKind::LBracket:
      return sample(false);
    case TokenKind::LBrace:
      return sample(true);
    default:
      abort(MessageId::UnknownThang);
  }
}

// call -> NAME '(' assignment { ',' assignment } ')'
ExprNode* Parser::call(int symbol) {
  ExprNode* node = make(NodeKind::Call);
  node->symbol = symbol;
  const BuiltinFunction& function = symbols_.builtinOf(symbols_.entry(symbol));
  nextOrAbort();
  expect(TokenKind::LParen, MessageId::LeftParenthesisExpected);
  ExprNode* last = nullptr;
  int count = 0;
  do {
    nextOrAbort();
    ExprNode* argument = make(NodeKind::Argument, assignment());
    (last ? last->child[1] : node->child[0]) = argument;
    last = argument;
    ++count;
  } while (is(TokenKind::Comma));
  // Checked after all arguments are parsed but before the closing parenthesis, so a wrong count is
  // reported ahead of a missing parenthesis. An empty list does not get this far: primary() has
  // already rejected the closing parenthesis as an operand.
  if (count < function.minArgs || count > function.maxArgs) abort(MessageId::IncorrectArgumentCount, function.name);
  expect(TokenKind::RParen, MessageId::RightParenthesisExpected);
  nextAfterOperand();
  return node;
}

// sample -> '[' assignment ',' assignment ']' | '{' assignment ',' assignment '}'
ExprNode* Parser::sample(bool previous) {
  nextOrAbort();
  ExprNode* x = assignment();
  expect(TokenKind::Comma, MessageId::CommaExpected);
  nextOrAbort();
  ExprNode* y = assignment();
  if (previous) {
    expect(TokenKind::RBrace, MessageId::RightBraceExpected);
  } else {
    expect(TokenKind::RBracket, MessageId::RightBracketExpected);
  }
  nextAfterOperand();
  return make(previous ? NodeKind::PreviousPixel : NodeKind::SourcePixel, x, y);
}

}  // namespace

ExprTree parseStatement(const char*& position, SymbolTable& symbols, ParseError& error) {
  Parser parser(position, symbols, error);
  try {
    ExprNode* root = parser.statement();
    // Moved only on success; after a failure the caller's position is unchanged.
    position = parser.position();
    // The tree takes the nodes over. nodes_ holds plain pointers, so destroying the parser does
    // not delete them.
    return ExprTree(root);
  } catch (const ParseAbort&) {
    parser.freeNodes();
    return ExprTree();
  } catch (const std::bad_alloc&) {
    parser.freeNodes();
    error.recordOutOfMemory();
    return ExprTree();
  }
}

}  // namespace zarno::language
