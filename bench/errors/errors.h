// The two kinds of failure that reach a vsibench user, one base each:
//   BadInput   — arguments, files or libraries the user passed are unusable (exit 2);
//   RunFailed  — the input was good but the run could not complete (exit 1).
// Every error type of the bench derives from one of them, so the command
// line catches two types and never has to build anything to classify one.
#pragma once

#include <stdexcept>

namespace vsi::bench {

class BadInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RunFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kExitRunFailed = 1;
inline constexpr int kExitBadInput = 2;
// Not an error: the run (or sweep) completed and wrote its outputs, but an
// acceptance limit failed; `vsibench analyse` when the loop model finds an
// operating point unstable.
inline constexpr int kExitLimitFailed = 3;
inline constexpr int kExitUnstable = 4;

}  // namespace vsi::bench
