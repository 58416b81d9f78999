// SIGINT and SIGTERM caught for the whole process, and signal names: apart from the
// supervision of children, so that a run in a build without processes (the studio) still
// asks whether it was interrupted.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "bench/supervise/supervise.h"

namespace vsi::bench::supervise {
namespace {

std::atomic<int> caught{0};  // the first SIGINT or SIGTERM
int wake[2] = {-1, -1};      // written by the handler, so that poll() returns at once

void on_interrupt(int signal) {
  int none = 0;
  caught.compare_exchange_strong(none, signal);
  const int saved = errno;
  const char c = 1;
  static_cast<void>(::write(wake[1], &c, 1));
  errno = saved;
}

}  // namespace

std::string signal_name(int signal) {
#if defined(__GLIBC__)
  if (const char* abbrev = ::sigabbrev_np(signal)) return std::string("SIG") + abbrev;
#endif
  return "signal " + std::to_string(signal);
}

void catch_interrupts() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sa.sa_flags = SA_RESTART;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
  });
}

int interrupt_signal() {
  return caught.load();
}

int wake_fd() {
  return wake[0];
}

void drain_wake() {
  if (wake[0] < 0) return;
  char none[16];
  while (::read(wake[0], none, sizeof none) > 0) {
  }
}

}  // namespace vsi::bench::supervise
