// A block library that misbehaves on demand, for the supervised child's tests. VSI_FAULT says
// how, VSI_FAULT_AT at which call (default 1000):
//   segv, abort, exit, throw, hang   in that call (a hanging call first appends its process's
//                                    id to $VSI_PIDS, so that a test sees it hang)
//   wait                             waits VSI_WAIT_MS milliseconds of real time (default 100)
//                                    in that call: each run lasts at least that long, however
//                                    fast the machine
//   gate                             returns PWM1 = 0.5 from that call on
//   load-segv, load-exit             while the library is being loaded
//   fork                             forks a helper that keeps every descriptor and waits
//   spawn                            starts `sleep` with posix_spawn, which inherits the
//                                    signal dispositions of the block's process
// The helpers' process ids are appended to the file $VSI_PIDS, one per line; a spawned helper
// writes the mask of signals it ignores (SigIgn of /proc) to $VSI_PIDS.sigign first.
// Without VSI_FAULT it is a quiet block: gates 0, outputs 0. With VSI_LOAD_LOG set to a file,
// each load appends the loading process's id to it, one line per load.
#include <spawn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "block/export.h"

namespace {

const char* fault() {
  const char* f = std::getenv("VSI_FAULT");
  return f != nullptr ? f : "";
}

bool is(const char* name) {
  return std::strcmp(fault(), name) == 0;
}

long fault_at() {
  const char* at = std::getenv("VSI_FAULT_AT");
  return at != nullptr ? std::atol(at) : 1000;
}

__attribute__((constructor)) void on_load() {
  if (const char* log = std::getenv("VSI_LOAD_LOG")) {
    if (std::FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%ld\n", static_cast<long>(::getpid()));
      std::fclose(f);
    }
  }
  if (is("load-segv")) std::raise(SIGSEGV);
  if (is("load-exit")) std::exit(3);
}

long calls = 0;

void note_pid(pid_t pid) {
  if (const char* file = std::getenv("VSI_PIDS")) std::ofstream(file, std::ios::app) << pid << "\n";
}

extern "C" char** environ;

// Sleeps until VSI_WAIT_MS milliseconds of real time (the monotonic clock) have passed, whatever
// signals come in between.
void wait_real_time() {
  const char* ms_text = std::getenv("VSI_WAIT_MS");
  const long ms = ms_text != nullptr ? std::atol(ms_text) : 100;
  timespec until{};
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += (ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) until.tv_sec += 1, until.tv_nsec -= 1000000000L;
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void start_helper() {
  if (is("fork")) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (;;) ::pause();
    }
    note_pid(pid);
  }
  if (is("spawn")) {
    const char* pids = std::getenv("VSI_PIDS");
    const std::string script = "grep SigIgn /proc/self/status > '" +
                               std::string(pids != nullptr ? pids : "/dev/null") +
                               ".sigign'; exec sleep 1000";
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                    const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return;
    note_pid(pid);
    // The helper has written its mask before the run can end (waited for 60 s at least).
    const std::string written = std::string(pids != nullptr ? pids : "") + ".sigign";
    struct stat st {};
    for (int i = 0; i < 6000 && (::stat(written.c_str(), &st) != 0 || st.st_size == 0); ++i) {
      ::usleep(10000);
    }
  }
}

}  // namespace

extern "C" VSI_EXPORT void simuser(double /*t*/, double /*dt*/, const double* /*in*/, double* out) {
  static const long at = fault_at();
  out[0] = out[1] = out[2] = out[3] = out[4] = out[5] = 0.0;
  if (calls++ < at) return;
  if (is("segv")) std::raise(SIGSEGV);
  if (is("abort")) std::abort();
  if (is("exit")) std::exit(7);
  if (is("throw")) throw std::runtime_error("the block gave up");
  if (is("hang")) {
    note_pid(::getpid());
    for (;;) ::pause();
  }
  if (is("gate")) out[0] = 0.5;
  if (is("wait") && calls == at + 1) wait_real_time();
  if (calls == at + 1) start_helper();
}
