// A block library that misbehaves on demand, for the supervised child's tests. VSI_FAULT says
// how, VSI_FAULT_AT at which call (default 1000):
//   segv, abort, exit, throw, hang   in that call
//   gate                             returns PWM1 = 0.5 from that call on
//   load-segv, load-exit             while the library is being loaded
// Without VSI_FAULT it is a quiet block: gates 0, outputs 0.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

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
  if (is("load-segv")) std::raise(SIGSEGV);
  if (is("load-exit")) std::exit(3);
}

long calls = 0;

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
    for (;;) ::pause();
  }
  if (is("gate")) out[0] = 0.5;
}
