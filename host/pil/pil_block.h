// The block running as firmware on a Cortex-M target under QEMU, called
// once per step like a library: processor-in-the-loop.
//
// The block's inputs and outputs cross between this process and the target
// through two FIFOs in a private folder, which the firmware reads and
// writes by semihosting (firmware/pil_protocol.h). Those FIFOs are all of
// the host the image reaches: QEMU runs confined (confinement.h), its
// output kept up to a bound. A blocking round trip
// between two processes costs a few microseconds when both run on one
// processor core and several times more when each waits on its own core
// (waking a sleeping process on another core is slow), so by default QEMU
// and the calling thread are pinned to the core the caller is on.
//
// Every failure is a PilError naming the target and QEMU's process id:
// QEMU missing, an image that does not start, a target that stops or does
// not answer within the timeout. QEMU is then stopped by its pid (SIGKILL)
// and its folder removed; a PilBlock that failed once fails every call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "firmware/pil_protocol.h"
#include "host/block_handle.h"
#include "host/pil/qemu_process.h"
#include "host/pil/targets.h"

namespace vsi::host {

struct PilOptions {
  const PilTarget* target = nullptr;
  std::string image;                     // the firmware image (an ELF file)
  std::string qemu = "qemu-system-arm";  // looked up on PATH
  double timeout_s = 10.0;               // for the start and for each answer; <= 0: no limit
  bool pin = true;                       // QEMU and the calling thread on one core
  std::vector<std::string> qemu_args;    // more of QEMU's options (a -plugin, -d ...)
  // Files those options make QEMU read (a plugin), by path.
  std::vector<std::string> qemu_reads;
  // Files those options make QEMU write (a plugin's output, a -D log), by
  // name in folder(): made empty before QEMU starts, since QEMU may create
  // no file.
  std::vector<std::string> qemu_writes;
  // The longest file QEMU may write.
  std::uint64_t max_file_bytes = 16 * 1024 * 1024;
};

// `text` as a value in QEMU's options, which read ',' as a separator: a
// comma is doubled.
std::string qemu_option_value(const std::string& text);

class PilBlock {
 public:
  // Starts QEMU with the image and waits for the target's hello.
  explicit PilBlock(PilOptions options);
  ~PilBlock();
  PilBlock(const PilBlock&) = delete;
  PilBlock& operator=(const PilBlock&) = delete;

  // One call of the block on the target, as simuser(t, dt, in, out).
  void step(double t, double dt, const double* in, double* out);
  BlockHandle handle() { return {this, &call}; }

  // The stack the block's calls have used so far, as the firmware measured it.
  pil::StackFigures stack();
  // Ends the firmware (the end of its input) and waits for QEMU to exit;
  // throws PilError unless it exits with status 0. Files QEMU wrote in
  // folder() stay until the PilBlock is destroyed.
  void stop();

  const std::string& folder() const { return folder_; }
  int pid() const;
  // "PIL target m7 (QEMU pid 1234)", for messages.
  std::string who() const;

 private:
  static void call(void* self, double t, double dt, const double* in, double* out);
  void start();
  void exchange(const pil::Request& request, pil::Reply& reply, const char* what);
  void read_exactly(void* buffer, std::size_t length, const std::string& what);
  [[noreturn]] void fail(const std::string& message);

  PilOptions options_;
  std::string folder_;
  int to_target_ = -1;
  int from_target_ = -1;
  bool failed_ = false;
  bool pinned_ = false;
  cpu_set_t saved_affinity_{};
  std::unique_ptr<QemuProcess> qemu_;
};

}  // namespace vsi::host
