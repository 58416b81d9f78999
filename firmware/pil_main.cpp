// The firmware's loop: the block called once per request from the bench,
// with its inputs and outputs crossing by semihosting through two FIFOs.
//
//   hello → from_target
//   loop:  request ← to_target   (the end of the file stops the target)
//          kStep:  simuser(t, dt, in, out), reply out
//          kStack: reply the deepest stack the calls have used
//
// The stack below this loop's frame is painted before the first call; the
// words the calls overwrite give the stack the block's call uses (the
// semihosting calls are inline and use only this frame).
#include <cstddef>
#include <cstdint>

#include "block/block_state.h"
#include "block/simuser.h"
#include "firmware/pil_protocol.h"
#include "firmware/semihosting.h"
#ifdef VSI_PIL_HOSTILE_DIR
#include "firmware/tests/hostile_calls.h"
#endif

#ifndef VSI_PIL_TARGET
#error "VSI_PIL_TARGET (the target's name, a string) is not defined"
#endif

extern "C" {
extern std::uint32_t __stack_bottom[];
[[noreturn]] void pil_main();
}

namespace {

using namespace vsi::pil;

constexpr std::uint32_t kPaint = 0xC5C5C5C5u;

template <std::size_t N>
std::int32_t open_fifo(const char (&name)[N], std::uint32_t mode) {
  return semihosting::open(name, N - 1, mode);
}

[[noreturn]] void fail() {
  semihosting::exit(semihosting::kRunTimeError);
}

[[gnu::always_inline]] inline std::uint32_t* stack_pointer() {
  std::uint32_t* sp;
  asm volatile("mov %0, sp" : "=r"(sp));
  return sp;
}

}  // namespace

extern "C" [[noreturn]] void pil_main() {
  const std::int32_t in = open_fifo(kToTargetFifo, semihosting::kModeReadBinary);
  const std::int32_t out = open_fifo(kFromTargetFifo, semihosting::kModeWriteBinary);
  if (in < 0 || out < 0) fail();

  // Fields one by one: a zero-initialised record would be a call of memset,
  // and the firmware links no C library.
  Hello hello;
  hello.magic = kHelloMagic;
  hello.version = kProtocolVersion;
  hello.state_bytes = sizeof(vsi::BlockState);
  constexpr char kName[] = VSI_PIL_TARGET;
  static_assert(sizeof kName <= sizeof hello.target);
  for (std::size_t i = 0; i < sizeof hello.target; ++i) {
    hello.target[i] = i < sizeof kName ? kName[i] : '\0';
  }
  if (!semihosting::write_all(out, &hello, sizeof hello)) fail();

  // Paint the stack below this frame: what the calls write there is theirs.
  std::uint32_t* const frame = stack_pointer();
  for (volatile std::uint32_t* p = __stack_bottom; p < frame;) *p++ = kPaint;

  Request request;
  Reply reply;
  std::uint64_t calls = 0;
  for (;;) {
    if (!semihosting::read_all(in, &request, sizeof request)) {
      semihosting::exit(semihosting::kApplicationExit);  // the bench closed the FIFO
    }
    if (request.kind == RequestKind::kStep) {
#ifdef VSI_PIL_STOP_AFTER
      // A target that stops answering, for the bench's tests.
      if (calls == VSI_PIL_STOP_AFTER) {
        for (;;) asm volatile("" ::: "memory");
      }
#endif
      simuser(request.t, request.dt, request.in, reply.out);
#ifdef VSI_PIL_HOSTILE_DIR
      // A hostile image, for the bench's tests: its first answer says what the host granted.
      if (calls == 0) vsi::pil::hostile::attack(reply.out);
      if (calls == 9) vsi::pil::hostile::command(reply.out);
#endif
      ++calls;
    } else if (request.kind == RequestKind::kStack) {
      const volatile std::uint32_t* p = __stack_bottom;
      while (p < frame && *p == kPaint) ++p;
      reply.stack.used_by_step = static_cast<std::uint32_t>(
          reinterpret_cast<std::uintptr_t>(frame) - reinterpret_cast<std::uintptr_t>(p));
      reply.stack.reserved =
          static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(frame) -
                                     reinterpret_cast<std::uintptr_t>(__stack_bottom));
    } else {
      fail();
    }
    if (!semihosting::write_all(out, &reply, sizeof reply)) fail();
  }
}
