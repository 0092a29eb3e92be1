// Which assembler library the x86-64 back end emits its code through: asmjit or Xbyak, both
// Debian packages. Each emits the same instruction stream for every statement of the built-in
// collection: a model of the back end's code, the row function's prologue and loop around a
// few vector instructions for each node of the statement's tree (operands in registers, in the
// stack and in a constant pool; a lane-by-lane table lookup for each call), with forward and
// backward labels. The figures are the time to emit and flatten that code per statement and
// its size. asmjit is the faster, but the back end uses Xbyak, header-only: Debian's asmjit
// package has only a static archive built for programs, which a shared library (the plug-in)
// cannot link (src/codegen_x64/native_compiler.h).

#include <asmjit/x86.h>
#include <benchmark/benchmark.h>
#if __has_include(<xbyak/xbyak.h>)
#include <xbyak/xbyak.h>
#define ZARNO_HAVE_XBYAK 1
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "language/expr_node.h"
#include "language/node_kind_info.h"
#include "language/parse_error.h"
#include "language/parser.h"
#include "language/symbol_table.h"
#include "library/bene_library.h"
#include "library/library_files.h"

namespace zarno::benchmarks {
namespace {

using language::ExprNode;
using language::NodeKind;

// What the model emits for one node: its kind's instruction group, in tree order.
enum class Step : uint8_t { Leaf, Arithmetic, Compare, Call, Branch };

struct Statement {
  std::vector<Step> steps;
};

std::vector<Statement> statements;

Step stepOf(const ExprNode* node) {
  switch (node->kind) {
    case NodeKind::Number:
    case NodeKind::Variable:
      return Step::Leaf;
    case NodeKind::Less:
    case NodeKind::Greater:
    case NodeKind::Equal:
    case NodeKind::LessEqual:
    case NodeKind::GreaterEqual:
    case NodeKind::NotEqual:
    case NodeKind::LogicalAnd:
    case NodeKind::LogicalOr:
      return Step::Compare;
    case NodeKind::Conditional:
      return Step::Branch;
    case NodeKind::Call:
    case NodeKind::SourcePixel:
    case NodeKind::PreviousPixel:
      return Step::Call;
    default:
      return Step::Arithmetic;
  }
}

void loadStatements() {
  library::BeneLibrary collection;
  library::loadBeneLibrary(collection, "/nonexistent/zarno.zar");
  for (size_t i = 0; i < collection.count(); ++i) {
    const std::string text(collection.record(i)->beneTextOrEmpty());
    for (const char* cursor = text.c_str(); *cursor != '\0';) {
      const char* start = cursor;
      language::SymbolTable symbols;
      language::ParseError error;
      language::ExprTree tree = language::parseStatement(cursor, symbols, error);
      if (!tree || cursor == start) break;
      Statement statement;
      language::walk(tree.root(), [](ExprNode* node, void* context) {
        static_cast<Statement*>(context)->steps.push_back(stepOf(node));
        return language::kAllChildren;
      }, &statement, true);
      statements.push_back(std::move(statement));
    }
  }
}

// The model through asmjit's assembler into a code holder, flattened and copied out as the
// back end does.
size_t emitWithAsmjit(const Statement& statement, uint8_t* out, size_t capacity) {
  using namespace asmjit;
  using namespace asmjit::x86;
  CodeHolder code;
  code.init(Environment::host());
  Assembler a(&code);
  Label pool = a.newLabel();
  Label loop = a.newLabel();
  for (const Gp& r : {rbx, rbp, r12, r13, r14, r15}) a.push(r);
  a.mov(rbp, rsp);
  a.sub(rsp, 0x400);
  a.and_(rsp, -32);
  a.mov(rbx, rdi);
  a.mov(r13, qword_ptr(rbx, 16));
  a.xor_(r14d, r14d);
  a.bind(loop);
  int r = 0;
  for (Step step : statement.steps) {
    const Ymm d = ymm(r % 12), s = ymm((r + 1) % 12);
    ++r;
    switch (step) {
      case Step::Leaf:
        a.vmovdqa(d, ymmword_ptr(rsp, 32 * (r % 16)));
        break;
      case Step::Arithmetic:
        a.vpaddd(d, d, s);
        a.vpand(d, d, ymmword_ptr(pool, 32 * (r % 8)));
        break;
      case Step::Compare:
        a.vpcmpgtd(d, d, s);
        a.vpsrld(d, d, 31);
        break;
      case Step::Branch:
        a.vpcmpeqd(ymm13, d, ymmword_ptr(pool, 0));
        a.vpblendvb(d, d, s, ymm13);
        break;
      case Step::Call:
        a.mov(rdx, uint64_t(0x123456789A));
        for (int k = 0; k < 4; ++k) {
          a.vpextrw(eax, d.xmm(), 2 * k);
          a.movzx(eax, byte_ptr(rdx, rax));
          a.vpinsrw(s.xmm(), s.xmm(), eax, 2 * k);
        }
        break;
    }
  }
  a.vpackusdw(ymm0, ymm0, ymm0);
  a.vpackuswb(ymm0, ymm0, ymm0);
  a.vmovq(qword_ptr(r13, r14), xmm0);
  a.add(r14, 8);
  a.cmp(r14, r15);
  a.jb(loop);
  a.vzeroupper();
  a.mov(rsp, rbp);
  for (const Gp& g : {r15, r14, r13, r12, rbp, rbx}) a.pop(g);
  a.ret();
  a.align(AlignMode::kData, 32);
  a.bind(pool);
  for (int i = 0; i < 64; ++i) a.embedUInt32(static_cast<uint32_t>(i));
  code.flatten();
  code.resolveUnresolvedLinks();
  code.relocateToBase(reinterpret_cast<uint64_t>(out));
  const size_t size = code.codeSize();
  if (size <= capacity) code.copyFlattenedData(out, capacity);
  return size;
}

#if ZARNO_HAVE_XBYAK
// The same model through Xbyak.
void xbyakModel(Xbyak::CodeGenerator& c, const Statement& statement) {
  using namespace Xbyak;
  using namespace Xbyak::util;
  Label pool, loop;
  for (const Reg64& r : {rbx, rbp, r12, r13, r14, r15}) c.push(r);
  c.mov(rbp, rsp);
  c.sub(rsp, 0x400);
  c.and_(rsp, -32);
  c.mov(rbx, rdi);
  c.mov(r13, qword[rbx + 16]);
  c.xor_(r14d, r14d);
  c.L(loop);
  int r = 0;
  for (Step step : statement.steps) {
    const Ymm d(r % 12), s((r + 1) % 12);
    ++r;
    switch (step) {
      case Step::Leaf:
        c.vmovdqa(d, ptr[rsp + 32 * (r % 16)]);
        break;
      case Step::Arithmetic:
        c.vpaddd(d, d, s);
        c.vpand(d, d, ptr[rip + pool + 32 * (r % 8)]);
        break;
      case Step::Compare:
        c.vpcmpgtd(d, d, s);
        c.vpsrld(d, d, 31);
        break;
      case Step::Branch:
        c.vpcmpeqd(ymm13, d, ptr[rip + pool]);
        c.vpblendvb(d, d, s, ymm13);
        break;
      case Step::Call:
        c.mov(rdx, uint64_t(0x123456789A));
        for (int k = 0; k < 4; ++k) {
          c.vpextrw(eax, Xmm(d.getIdx()), 2 * k);
          c.movzx(eax, byte[rdx + rax]);
          c.vpinsrw(Xmm(s.getIdx()), Xmm(s.getIdx()), eax, 2 * k);
        }
        break;
    }
  }
  c.vpackusdw(ymm0, ymm0, ymm0);
  c.vpackuswb(ymm0, ymm0, ymm0);
  c.vmovq(qword[r13 + r14], xmm0);
  c.add(r14, 8);
  c.cmp(r14, r15);
  c.jb(loop, CodeGenerator::T_NEAR);
  c.vzeroupper();
  c.mov(rsp, rbp);
  for (const Reg64& g : {r15, r14, r13, r12, rbp, rbx}) c.pop(g);
  c.ret();
  c.align(32);
  c.L(pool);
  for (int i = 0; i < 64; ++i) c.dd(static_cast<uint32_t>(i));
}

// Into a buffer of the caller's (Xbyak's user-buffer mode).
size_t emitWithXbyak(const Statement& statement, uint8_t* out, size_t capacity) {
  Xbyak::CodeGenerator c(capacity, out);
  xbyakModel(c, statement);
  return c.getSize();
}

// As the back end uses it: into a buffer that grows with the code, never made executable, the
// code copied out once complete.
struct PlainMemory final : Xbyak::Allocator {
  bool useProtect() const override { return false; }
};

size_t emitWithGrowingXbyak(const Statement& statement, uint8_t* out, size_t capacity) {
  PlainMemory memory;
  Xbyak::CodeGenerator c(4096, Xbyak::AutoGrow, &memory);
  xbyakModel(c, statement);
  c.ready();
  const size_t size = std::min(c.getSize(), capacity);
  std::memcpy(out, c.getCode(), size);
  return size;
}
#endif

template <typename Emit>
void emitCollection(benchmark::State& state, Emit emit) {
  constexpr size_t kCapacity = 1 << 20;
  std::vector<uint8_t> buffer(kCapacity);
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const Statement& s : statements) bytes += emit(s, buffer.data(), kCapacity);
    benchmark::DoNotOptimize(buffer.data());
  }
  const double count = static_cast<double>(statements.size());
  state.counters["time/stmt"] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes/stmt"] = static_cast<double>(bytes) / count;
  state.counters["statements"] = count;
}

}  // namespace
}  // namespace zarno::benchmarks

int main(int argc, char** argv) {
  using namespace zarno::benchmarks;
  benchmark::Initialize(&argc, argv);
  loadStatements();
  benchmark::RegisterBenchmark("assembler/asmjit", [](benchmark::State& s) { emitCollection(s, emitWithAsmjit); })
      ->Unit(benchmark::kMillisecond);
#if ZARNO_HAVE_XBYAK
  benchmark::RegisterBenchmark("assembler/xbyak", [](benchmark::State& s) { emitCollection(s, emitWithXbyak); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("assembler/xbyak_growing", [](benchmark::State& s) {
    emitCollection(s, emitWithGrowingXbyak);
  })->Unit(benchmark::kMillisecond);
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
