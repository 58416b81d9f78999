// QEMU as a child process of the bench: started with its output in a log
// file, in a folder of its own, optionally pinned to one processor core,
// and stopped by its process id. Should this process die first, the kernel
// stops QEMU too (it gets SIGKILL when its parent thread ends).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vsi::host {

class QemuProcess {
 public:
  // Starts `program` (looked up on PATH) with `args` in `folder`, its
  // stdout and stderr into folder/qemu.log; on core `cpu` only when cpu >= 0.
  // Throws PilError when the program is not found or cannot be started.
  QemuProcess(const std::string& program, const std::vector<std::string>& args,
              const std::string& folder, int cpu);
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
  std::string log_head(std::size_t max_lines = 2) const;

 private:
  void reap(int wait_status);

  pid_t pid_ = -1;
  bool ended_ = false;
  std::string status_;
  std::string log_;
};

// The program's path on PATH (or itself when it contains a '/'), or "".
std::string find_on_path(const std::string& program);

}  // namespace vsi::host
