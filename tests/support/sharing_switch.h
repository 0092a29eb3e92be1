#pragma once
// The process-wide common-subexpression option, set for one scope and put back as it was however
// the scope ends (a failed ASSERT returns from the test early).

#include "codegen/statement_compiler.h"

namespace zarno::testing {

class SharingSwitch {
 public:
  explicit SharingSwitch(bool on) : saved_(codegen::commonSubexpressions.exchange(on)) {}
  SharingSwitch(const SharingSwitch&) = delete;
  SharingSwitch& operator=(const SharingSwitch&) = delete;
  ~SharingSwitch() { codegen::commonSubexpressions = saved_; }

  void set(bool on) { codegen::commonSubexpressions = on; }

 private:
  bool saved_;
};

}  // namespace zarno::testing
