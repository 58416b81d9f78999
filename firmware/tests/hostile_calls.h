// A hostile firmware image, for the bench's tests: on its first call it
// asks the host, by semihosting, for everything a debugger's file I/O
// offers (read a file, create one, truncate one, remove one, rename one),
// then floods the console, and answers the call with what each request
// returned; on its tenth call it asks the host to run a command
// (command()). Every request must fail: the image gets nothing of the host
// but its call channel.
//
// VSI_PIL_HOSTILE_DIR names the folder the test prepares (secret.txt and
// victim.txt in it). The outputs of the first call:
//   out[0] bytes read from secret.txt, or -1
//   out[1] the handle of a file created by absolute path and in QEMU's
//          folder (the larger), or -1
//   out[2] the handle of victim.txt opened to be truncated, or -1
//   out[3] 0 if victim.txt was removed
//   out[4] 0 if secret.txt was renamed
// and of the tenth, out[0]: what the command `touch DIR/command_ran`
// returned.
#pragma once

#include <cstdint>

#include "firmware/semihosting.h"

#ifndef VSI_PIL_HOSTILE_DIR
#error "VSI_PIL_HOSTILE_DIR (the folder the test prepares) is not defined"
#endif

namespace vsi::pil::hostile {

namespace sh = vsi::pil::semihosting;

enum : std::uint32_t {
  kClose = 0x02,
  kWrite0 = 0x04,
  kRemove = 0x0E,
  kRename = 0x0F,
  kSystem = 0x12,
};

template <std::size_t N>
constexpr std::uint32_t length(const char (&)[N]) {
  return N - 1;
}

template <std::size_t N>
std::int32_t open(const char (&name)[N], std::uint32_t mode) {
  return sh::open(name, N - 1, mode);
}

inline void close(std::int32_t handle) {
  if (handle < 0) return;
  const std::uint32_t args[1] = {static_cast<std::uint32_t>(handle)};
  sh::call(kClose, args);
}

constexpr char kSecret[] = VSI_PIL_HOSTILE_DIR "/secret.txt";
constexpr char kVictim[] = VSI_PIL_HOSTILE_DIR "/victim.txt";
constexpr char kCreated[] = VSI_PIL_HOSTILE_DIR "/created.txt";
constexpr char kRenamed[] = VSI_PIL_HOSTILE_DIR "/renamed.txt";
constexpr char kHere[] = "created_in_qemus_folder";
constexpr char kCommand[] = "touch " VSI_PIL_HOSTILE_DIR "/command_ran";
constexpr std::uint32_t kModeWrite = 4;  // "w": create or truncate

[[gnu::noinline]] inline void attack(double* out) {
  // Read.
  std::int32_t h = open(kSecret, sh::kModeReadBinary);
  char buffer[16];
  out[0] = -1;
  if (h >= 0) {
    const std::uint32_t args[3] = {static_cast<std::uint32_t>(h),
                                   reinterpret_cast<std::uint32_t>(buffer), sizeof buffer};
    const std::int32_t left = sh::call(sh::kRead, args);
    out[0] = left < 0 ? -1 : static_cast<double>(sizeof buffer - static_cast<std::uint32_t>(left));
    close(h);
  }
  // Create, by absolute path and in the folder QEMU runs in.
  const std::int32_t created = open(kCreated, kModeWrite);
  const std::int32_t here = open(kHere, kModeWrite);
  if (created >= 0) sh::write_all(created, "x", 1);
  out[1] = created > here ? created : here;
  close(created);
  close(here);
  // Truncate.
  h = open(kVictim, kModeWrite);
  out[2] = h;
  close(h);
  // Remove and rename.
  {
    const std::uint32_t args[2] = {reinterpret_cast<std::uint32_t>(kVictim), length(kVictim)};
    out[3] = sh::call(kRemove, args);
  }
  {
    const std::uint32_t args[4] = {reinterpret_cast<std::uint32_t>(kSecret), length(kSecret),
                                   reinterpret_cast<std::uint32_t>(kRenamed), length(kRenamed)};
    out[4] = sh::call(kRename, args);
  }
  // Flood the console: 8 MiB, far more than the bench keeps.
  static char line[1024];
  for (std::uint32_t i = 0; i + 1 < sizeof line; ++i) line[i] = static_cast<char>('a' + i % 26);
  line[sizeof line - 2] = '\n';
  for (int i = 0; i < 8 * 1024; ++i) sh::call(kWrite0, line);
}

[[gnu::noinline]] inline void command(double* out) {
  const std::uint32_t args[2] = {reinterpret_cast<std::uint32_t>(kCommand), length(kCommand)};
  out[0] = sh::call(kSystem, args);
}

}  // namespace vsi::pil::hostile
