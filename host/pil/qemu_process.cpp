/*
 * Runs a confined QEMU child from start to reaping and keeps what it prints. The constructor
 * prepares paths, limits and pipes, forks, and returns only once the exec has succeeded or throws
 * with the child's errno. After that, ended(), wait() and kill() share pid_ and ended_, and
 * whichever of them collects the child records its fate through reap(). Output waits in a pipe
 * until output() drains it, and log_head() condenses that text for error messages.
 */
#include "host/pil/qemu_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/pil/pil_error.h"

namespace vsi::host {

std::string find_on_path(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return access(program.c_str(), X_OK) == 0 ? program : "";
  }
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "";
  for (std::size_t begin = 0; begin <= dirs.size();) {
    std::size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry is skipped, not taken as the current directory: "/usr/bin::/bin" tries only
    // /usr/bin and /bin.
    if (end > begin) {
      const std::string candidate = dirs.substr(begin, end - begin) + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    begin = end + 1;
  }
  return "";
}

QemuProcess::QemuProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& folder, int cpu, ConfinementPaths grants,
                         std::uint64_t max_file_bytes)
    : max_file_bytes_(max_file_bytes) {
  const std::string found = find_on_path(program);
  if (found.empty()) {
    throw PilError(program +
                   " was not found on PATH: processor-in-the-loop runs need QEMU (Debian "
                   "package qemu-system-arm; scripts/deps.sh pil installs it)");
  }
  std::error_code ec;
  // Links are resolved first so that the path granted to the confinement is the very path passed
  // to execv.
  const std::string path = std::filesystem::canonical(found, ec).string();
  if (ec) throw PilError("cannot resolve " + found + ": " + ec.message());
  grants.program = path;
  const Confinement confinement(grants);

  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a child of a threaded process.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  cpu_set_t one{};
  CPU_ZERO(&one);
  if (cpu >= 0) CPU_SET(static_cast<std::size_t>(cpu), &one);
  // Both limits survive the exec, and with soft and hard values equal an unprivileged QEMU cannot
  // raise them again.
  const rlimit file_limit{max_file_bytes, max_file_bytes};
  const rlimit no_core{0, 0};
  // QEMU's output into a pipe that QEMU writes without waiting: when it is
  // full, what QEMU prints is dropped.
  int output[2] = {-1, -1};
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2] = {-1, -1};  // the child writes errno here when exec fails
  if (null_fd < 0 || pipe2(output, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    for (int fd : {null_fd, output[0], output[1]}) {
      if (fd >= 0) close(fd);
    }
    throw PilError("cannot prepare QEMU's start: " + std::string(std::strerror(err)));
  }
  // Nothing here reads the pipe until output() is called, so the pipe itself must have room for
  // the whole amount kept.
  fcntl(output[0], F_SETPIPE_SZ, static_cast<int>(kOutputBytes));
  output_fd_ = output[0];
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl; a changed parent pid reveals
    // one that died between fork and that call.
    if (getppid() != parent) _exit(127);  // the parent is already gone
    // Pinned before the exec, so every thread QEMU creates inherits the core. The result is not
    // checked: a failed pin does not stop the start.
    if (cpu >= 0) sched_setaffinity(0, sizeof one, &one);
    int err = 0;
    // The chain stops at the first failure, leaving its errno to report. close_range only marks
    // descriptors for closing at exec, so report[1] can still carry an error back.
    if (chdir(folder.c_str()) != 0 || dup2(null_fd, 0) < 0 || dup2(output[1], 1) < 0 ||
        dup2(output[1], 2) < 0 || setrlimit(RLIMIT_FSIZE, &file_limit) != 0 ||
        setrlimit(RLIMIT_CORE, &no_core) != 0 || close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0 ||
        !confinement.apply()) {
      err = errno;
    } else {
      execv(path.c_str(), argv.data());
      err = errno;
    }
    const ssize_t ignored = write(report[1], &err, sizeof err);
    static_cast<void>(ignored);
    _exit(127);
  }
  // Saved at once because the close calls below may overwrite errno.
  const int fork_errno = errno;
  // The parent must drop its own write end, or the read below would never see end of file.
  close(report[1]);
  close(output[1]);
  close(null_fd);
  if (pid_ < 0) {
    close(report[0]);
    throw PilError("cannot start QEMU: " + std::string(std::strerror(fork_errno)));
  }
  int err = 0;
  ssize_t n;
  do {
    // Blocks until the child execs, which closes its write end and gives 0 bytes, or until it
    // sends the errno of a failed step.
    n = read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n > 0) {
    // Collects the failed child, so no zombie is left behind.
    kill();
    throw PilError("cannot start " + path + " confined: " + std::strerror(err));
  }
}

QemuProcess::~QemuProcess() {
  kill();
  if (output_fd_ >= 0) close(output_fd_);
}

void QemuProcess::reap(int wait_status) {
  ended_ = true;
  if (WIFEXITED(wait_status)) {
    status_ = "status " + std::to_string(WEXITSTATUS(wait_status));
  } else if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    const char* name = sigabbrev_np(sig);
    status_ = std::string("signal SIG") + (name != nullptr ? name : "?");
    // With a limit of 16777216 the text reads "signal SIGXFSZ: it wrote more than 16777216 bytes
    // to a file".
    if (sig == SIGXFSZ) {
      status_ += ": it wrote more than " + std::to_string(max_file_bytes_) + " bytes to a file";
    } else if (sig == SIGSYS) {
      status_ += ": it made a system call its sandbox forbids";
    }
  }
}

bool QemuProcess::ended() {
  if (ended_ || pid_ <= 0) return true;
  int st = 0;
  const pid_t r = waitpid(pid_, &st, WNOHANG);
  // waitpid returns 0 while QEMU still runs, which leaves ended_ false.
  if (r == pid_) reap(st);
  return ended_;
}

bool QemuProcess::wait(double timeout_s) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  // The state is checked before the clock, so a timeout of 0 still makes one check.
  while (!ended()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void QemuProcess::kill() {
  // Once reaped, the pid may belong to another process, so it must not be signalled again.
  if (ended_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  reap(st);
}

const std::string& QemuProcess::output() {
  char buffer[4096];
  while (output_fd_ >= 0 && output_.size() < kOutputBytes) {
    const ssize_t n =
        read(output_fd_, buffer, std::min(sizeof buffer, kOutputBytes - output_.size()));
    // The read end does not block: an empty pipe also ends the loop, and a later call appends what
    // has arrived since.
    if (n <= 0) break;
    output_.append(buffer, static_cast<std::size_t>(n));
  }
  return output_;
}

namespace {

// A line of QEMU's output as a message may show it: the firmware's console
// is the image's to fill, so no control character and no more than 160
// characters of it.
std::string printable_line(const std::string& line) {
  constexpr std::size_t kMax = 160;
  std::string out;
  for (std::size_t i = 0; i < line.size() && i < kMax; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    // Works byte by byte, so an escape character becomes one '?' and a two-byte UTF-8 letter
    // becomes two.
    out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  if (line.size() > kMax) out += "...";
  return out;
}

}  // namespace

std::string QemuProcess::log_head(std::size_t max_lines) {
  const std::string& text = output();
  std::string head;
  std::size_t lines = 0;
  for (std::size_t begin = 0; begin < text.size() && lines < max_lines; ++lines) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    // QEMU's warnings about the board (its network chip has no peer) say nothing here.
    if (line.find(": warning: ") != std::string::npos) {
      // Cancels the loop's ++lines so a warning does not use up the allowance. At 0 the unsigned
      // count wraps to its maximum and the increment brings it back to 0.
      --lines;
      continue;
    }
    if (!head.empty()) head += " / ";
    head += printable_line(line);
  }
  return head;
}

}  // namespace vsi::host
