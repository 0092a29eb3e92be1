#include "codegen/diagnosis.h"

#include <cstdio>
#include <string>
#include <utility>

#include "codegen/code_listing.h"
#include "platform/data_directory.h"
#include "platform/message_sink.h"

#ifndef ZARNO_BUG_REPORT_ADDRESS
#define ZARNO_BUG_REPORT_ADDRESS "bugs@zarno.org"
#endif

namespace zarno::codegen {
namespace {

// The printed statement is cut off (left empty) beyond this, as in the other saved texts.
constexpr int kTextCapacity = 4096;

}  // namespace

std::string_view bugReportAddress() { return ZARNO_BUG_REPORT_ADDRESS; }

void writeDiagnosis(const StatementProgram& program) {
  char text[kTextCapacity];
  program.textOf(text, kTextCapacity, "\r\n");
  const std::string path = platform::dataFilePath(kListingFileName);
  const std::string address(bugReportAddress());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;

  std::fprintf(file, "Zarno error diagnosis file.  Please mail to %s\r\n\r\n", address.c_str());
  const FaultContext& c = program.faultContext;
  std::fprintf(file, "Code: %08x\r\n", program.faultCode);
#if defined(__x86_64__)
  // The x86-64 registers of the fault, in the order of the IA-32 file and then the rest.
  const std::pair<const char*, uint64_t> registers[] = {
      {"rax", c.rax}, {"rbx", c.rbx}, {"rcx", c.rcx}, {"rdx", c.rdx}, {"rsi", c.rsi}, {"rdi", c.rdi},
      {"rbp", c.rbp}, {"rsp", c.rsp}, {"rip", c.rip}, {"r8", c.r8},   {"r9", c.r9},   {"r10", c.r10},
      {"r11", c.r11}, {"r12", c.r12}, {"r13", c.r13}, {"r14", c.r14}, {"r15", c.r15},
  };
  for (const auto& [name, value] : registers) {
    std::fprintf(file, "%s: %016llx\r\n", name, static_cast<unsigned long long>(value));
  }
#else
  std::fprintf(file, "eax: %08x\r\n", c.eax);
  std::fprintf(file, "ebx: %08x\r\n", c.ebx);
  std::fprintf(file, "ecx: %08x\r\n", c.ecx);
  std::fprintf(file, "edx: %08x\r\n", c.edx);
  std::fprintf(file, "esi: %08x\r\n", c.esi);
  std::fprintf(file, "edi: %08x\r\n", c.edi);
  std::fprintf(file, "ebp: %08x\r\n", c.ebp);
  std::fprintf(file, "esp: %08x\r\n", c.esp);
  std::fprintf(file, "eip: %08x\r\n", c.eip);
#endif
  std::fputs(text, file);
  // The reader is reminded that x lives in ESI.
  std::fputs("\r\n\r\nx == SI\r\n\r\n", file);
  const std::string listing = listProgram(program);
  std::fwrite(listing.data(), 1, listing.size(), file);
  std::fclose(file);

  platform::showMessage("Internal Zarno Error.  Please send the file " + path + " to " + address);
}

}  // namespace zarno::codegen
