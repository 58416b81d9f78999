#include "bench/sweep/progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace vsi::bench::sweep {
namespace {

// A duration for people: "4.2 s", "3:07 min", "1.5 h". Written into `buf`
// without allocating (the progress line is printed while worker processes
// are forked).
const char* duration_text(char (&buf)[32], double s) {
  if (s < 60.0) {
    std::snprintf(buf, sizeof buf, "%.1f s", s);
  } else if (s < 3600.0) {
    std::snprintf(buf, sizeof buf, "%d:%02d min", static_cast<int>(s / 60),
                  static_cast<int>(s) % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f h", s / 3600.0);
  }
  return buf;
}

}  // namespace

std::string duration_text(double s) {
  char buf[32];
  return duration_text(buf, s);
}

ProgressLine::ProgressLine(std::uint64_t kept, std::uint64_t kept_failed)
    : tty_(::isatty(STDERR_FILENO) == 1), kept_(kept), kept_failed_(kept_failed) {}

void ProgressLine::operator()(const Progress& now) {
  // The rate is this invocation's; the counts include the runs done before.
  const Progress p{now.done + kept_, now.total + kept_, now.failed + kept_failed_, now.elapsed_s};
  const bool last = p.done == p.total;
  if (!tty_ && !last && p.elapsed_s - last_print_ < 5.0) return;
  if (!tty_ && last && !printed_) return;  // a short sweep needs no progress
  last_print_ = p.elapsed_s;
  char left[32] = "-", elapsed[32];
  if (now.done > 0 && !last) {
    duration_text(left, now.elapsed_s / static_cast<double>(now.done) *
                            static_cast<double>(now.total - now.done));
  }
  std::fprintf(stderr,
               "%svsibench sweep: %llu of %llu runs done, %llu failed, %s elapsed, "
               "about %s left%s",
               tty_ ? "\r" : "", static_cast<unsigned long long>(p.done),
               static_cast<unsigned long long>(p.total), static_cast<unsigned long long>(p.failed),
               duration_text(elapsed, p.elapsed_s), left, tty_ ? "\x1b[K" : "\n");
  std::fflush(stderr);
  printed_ = true;
}

void ProgressLine::finish() {
  if (tty_ && printed_) std::fputs("\r\x1b[K", stderr);
}

}  // namespace vsi::bench::sweep
