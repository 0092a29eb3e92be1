/*
 * Saves a report about a faulting statement and tells the user where it is. The fault code,
 * registers and statement text come from the StatementProgram, and listCode adds the machine code
 * when there is any. The message comes after the file is closed, so the report is complete by the
 * time the user reads its path.
 */
#include "codegen/diagnosis.h"

#include <cstdio>
#include <string>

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
  // Copied into a string because %s needs a terminated text, which a string_view does not promise.
  const std::string address(bugReportAddress());
  // Binary mode keeps the written \r\n pairs as they are on Windows.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // Without a file there is nothing to send, so no message is shown either.
  if (file == nullptr) return;

  std::fprintf(file, "Zarno error diagnosis file.  Please mail to %s\r\n\r\n", address.c_str());
  const FaultContext& c = program.faultContext;
  std::fprintf(file, "Code: %08x\r\n", program.faultCode);
  std::fprintf(file, "eax: %08x\r\n", c.eax);
  std::fprintf(file, "ebx: %08x\r\n", c.ebx);
  std::fprintf(file, "ecx: %08x\r\n", c.ecx);
  std::fprintf(file, "edx: %08x\r\n", c.edx);
  std::fprintf(file, "esi: %08x\r\n", c.esi);
  std::fprintf(file, "edi: %08x\r\n", c.edi);
  std::fprintf(file, "ebp: %08x\r\n", c.ebp);
  std::fprintf(file, "esp: %08x\r\n", c.esp);
  std::fprintf(file, "eip: %08x\r\n", c.eip);
  // Written with fputs, so a percent sign in the statement is not taken as a format.
  std::fputs(text, file);
  // The reader is reminded that x lives in ESI.
  std::fputs("\r\n\r\nx == SI\r\n\r\n", file);
  if (program.code != nullptr && program.symbols != nullptr) {
    const std::string listing = listCode(*program.code, *program.symbols);
    std::fwrite(listing.data(), 1, listing.size(), file);
  }
  std::fclose(file);

  platform::showMessage("Internal Zarno Error.  Please send the file " + path + " to " + address);
}

}  // namespace zarno::codegen
