// QEMU as a child process of the bench: started confined (confinement.h)
// in a folder of its own, its output into a bounded pipe, every file it
// writes bounded in size, optionally pinned to one processor core, and
// stopped by its process id. Should this process die first, the kernel
// stops QEMU too (it gets SIGKILL when its parent thread ends).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/pil/confinement.h"

namespace vsi::host {

class QemuProcess {
 public:
  // What QEMU prints (its own messages and the firmware's console) is kept
  // up to this many bytes; the rest is dropped, QEMU never waits on it.
  static constexpr std::size_t kOutputBytes = 64 * 1024;

  // Starts `program` (looked up on PATH) with `args` in `folder`, confined
  // to `grants` (its own binary and libraries granted here), no file it
  // writes longer than `max_file_bytes` (QEMU gets SIGXFSZ past it); on
  // core `cpu` only when cpu >= 0. Throws PilError when the program is not
  // found, cannot be confined or cannot be started.
  QemuProcess(const std::string& program, const std::vector<std::string>& args,
              const std::string& folder, int cpu, ConfinementPaths grants,
              std::uint64_t max_file_bytes);
  ~QemuProcess();  // kill()
  QemuProcess(const QemuProcess&) = delete;
  QemuProcess& operator=(const QemuProcess&) = delete;

  pid_t pid() const { return pid_; }
  // True once QEMU has ended; then exit_status() says how ("status 1", "signal SIGSEGV").
  bool ended();
  std::string exit_status() const { return status_; }
  // Waits up to `timeout_s` for QEMU to end by itself; false if it did not.
  bool wait(double timeout_s);
  // SIGKILL by pid and wait for it (nothing if it has ended).
  void kill();
  // The first lines of QEMU's output, for messages.
  std::string log_head(std::size_t max_lines = 2);
  // QEMU's output so far (at most kOutputBytes).
  const std::string& output();

 private:
  void reap(int wait_status);

  pid_t pid_ = -1;
  bool ended_ = false;
  std::string status_;
  std::uint64_t max_file_bytes_ = 0;
  int output_fd_ = -1;  // the read end of QEMU's stdout and stderr
  std::string output_;
};

// The program's path on PATH (or itself when it contains a '/'), or "".
std::string find_on_path(const std::string& program);

}  // namespace vsi::host
