// The progress line of a sweep on stderr: rewritten in place on a terminal, a plain line every
// few seconds otherwise (a log file, a batch job), and nothing from a short sweep off a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "bench/sweep/runner.h"

namespace vsi::bench::sweep {

// A duration for people: "4.2 s", "3:07 min", "1.5 h".
std::string duration_text(double s);

class ProgressLine {
 public:
  // `kept` runs (`kept_failed` of them failed) were done before this invocation.
  ProgressLine(std::uint64_t kept, std::uint64_t kept_failed);
  void operator()(const Progress& now);
  // Clears the line on a terminal.
  void finish();

 private:
  bool tty_;
  std::uint64_t kept_, kept_failed_;
  bool printed_ = false;
  double last_print_ = 0.0;
};

}  // namespace vsi::bench::sweep
