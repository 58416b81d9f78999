// Semihosting on Cortex-M: the firmware asks the debugger (here QEMU) to do
// file I/O on the host. A call is `bkpt 0xab` with the operation in r0 and
// the address of its argument block in r1; the result comes back in r0.
// The calls are inline so that they add no stack frame below the firmware's
// loop (the stack the block's call uses is measured below that frame).
#pragma once

#include <cstdint>

namespace vsi::pil::semihosting {

enum Op : std::uint32_t {
  kOpen = 0x01,
  kWrite = 0x05,
  kRead = 0x06,
  kExit = 0x18,
};

// SYS_EXIT reasons (ADP_Stopped_*): QEMU exits with status 0 on the first
// and 1 on the other.
inline constexpr std::uint32_t kApplicationExit = 0x20026;
inline constexpr std::uint32_t kRunTimeError = 0x20023;

// Open modes: binary read, binary write.
inline constexpr std::uint32_t kModeReadBinary = 1;
inline constexpr std::uint32_t kModeWriteBinary = 5;

[[gnu::always_inline]] inline std::int32_t call(std::uint32_t op, const void* args) {
  register std::uint32_t r0 asm("r0") = op;
  register const void* r1 asm("r1") = args;
  asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  return static_cast<std::int32_t>(r0);
}

// A host file handle, or -1.
[[gnu::always_inline]] inline std::int32_t open(const char* name, std::uint32_t length,
                                                std::uint32_t mode) {
  const std::uint32_t args[3] = {reinterpret_cast<std::uint32_t>(name), mode, length};
  return call(kOpen, args);
}

// Reads exactly `length` bytes; false at the end of the file or on an error.
[[gnu::always_inline]] inline bool read_all(std::int32_t handle, void* buffer,
                                            std::uint32_t length) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    const std::uint32_t args[3] = {static_cast<std::uint32_t>(handle),
                                   reinterpret_cast<std::uint32_t>(p), length};
    const std::int32_t left = call(kRead, args);  // the bytes not read
    if (left < 0 || static_cast<std::uint32_t>(left) >= length) return false;
    p += length - static_cast<std::uint32_t>(left);
    length = static_cast<std::uint32_t>(left);
  }
  return true;
}

// Writes all `length` bytes; false on an error.
[[gnu::always_inline]] inline bool write_all(std::int32_t handle, const void* buffer,
                                             std::uint32_t length) {
  const std::uint32_t args[3] = {static_cast<std::uint32_t>(handle),
                                 reinterpret_cast<std::uint32_t>(buffer), length};
  return call(kWrite, args) == 0;  // the bytes not written
}

// Stops the target: QEMU exits with status 0 (kApplicationExit) or 1.
[[noreturn, gnu::always_inline]] inline void exit(std::uint32_t reason) {
  for (;;) call(kExit, reinterpret_cast<const void*>(reason));
}

}  // namespace vsi::pil::semihosting
