#include "bench/supervise/supervise.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>

namespace vsi::bench::supervise {
namespace {

std::atomic<int> caught{0};  // the first SIGINT or SIGTERM

// Held while a child is forked and while a parent allocates for its child's messages. A child
// starts with one thread, a copy of the forking one; a lock another thread held at that moment
// stays locked in the child for ever. glibc's malloc guards itself, AddressSanitizer's
// allocator (GCC 12) does not: so supervisions in several threads (a sweep's workers) fork
// only while no other of them is inside the allocator here.
std::mutex fork_mutex;
int wake[2] = {-1, -1};  // written by the handler, so that poll() returns at once

void on_interrupt(int signal) {
  int none = 0;
  caught.compare_exchange_strong(none, signal);
  const int saved = errno;
  const char c = 1;
  static_cast<void>(::write(wake[1], &c, 1));
  errno = saved;
}

// Frames on the pipe: a type byte and a 64-bit length, then the bytes.
constexpr char kMessage = 'M';
constexpr char kError = 'E';  // payload: 'B' (bad input) or 'R', then the message
constexpr char kDone = 'D';
constexpr std::size_t kHeader = 1 + sizeof(std::uint64_t);

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ::_exit(1);  // the parent is gone
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void send_frame(int fd, char type, std::string_view bytes) {
  char head[kHeader];
  head[0] = type;
  const std::uint64_t n = bytes.size();
  std::memcpy(head + 1, &n, sizeof n);
  write_all(fd, head, sizeof head);
  write_all(fd, bytes.data(), bytes.size());
}

std::string private_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vsi-run-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw RunFailed("cannot make a private temporary folder in " +
                    tmpl.substr(0, tmpl.size() - 14) + ": " + std::strerror(errno));
  }
  return tmpl;
}

// The parent's hold on one child: stops it, reaps it and removes its folder on every way out.
struct Supervision {
  pid_t pid = -1;
  int fd = -1;
  int ack = -1;  // the parent's end of the socket that wakes a child waiting for space
  Progress* progress = nullptr;
  void* shared = nullptr;
  std::size_t shared_bytes = 0;
  std::string tmp;
  int status = 0;
  bool reaped = false;

  void stop() {
    if (pid > 0 && !reaped) {
      ::kill(pid, SIGKILL);
      reap();
    }
  }
  void reap() {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
  }
  ~Supervision() {
    stop();
    if (fd >= 0) ::close(fd);
    if (ack >= 0) ::close(ack);
    if (shared != nullptr) ::munmap(shared, shared_bytes);
    if (!tmp.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(tmp, ec);
    }
    if (progress != nullptr) {
      progress->~Progress();
      ::munmap(progress, sizeof(Progress));
    }
  }
};

[[noreturn]] void child_main(const std::function<void(Child&)>& work, int fd, int ack_fd,
                             Progress* progress, void* shared, const std::string& tmp,
                             pid_t parent) {
  // Die with the parent; leave Ctrl-C and SIGTERM to it, which stops this process itself.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  Child child(fd, ack_fd, progress, shared);
  try {
    work(child);
    send_frame(fd, kDone, {});
  } catch (const BadInput& e) {
    send_frame(fd, kError, std::string("B") + e.what());
  } catch (const std::exception& e) {
    send_frame(fd, kError, std::string("R") + e.what());
  } catch (...) {
    send_frame(fd, kError, "Ran exception that is not a std::exception");
  }
  // Not exit(): the parent's static objects and buffers are not this process's to tear down.
  ::_exit(0);
}

}  // namespace

void Child::send(std::string_view bytes) {
  send_frame(fd_, kMessage, bytes);
}

void Child::wait_consumed(std::uint64_t n) {
  while (progress_->consumed.load() < n) {
    char c = 0;
    const ssize_t r = ::read(ack_fd_, &c, 1);  // the parent sends one byte per message
    if (r == 0) ::_exit(1);                    // the parent is gone
  }
}

Outcome run(const std::function<void(Child&)>& work,
            const std::function<void(std::string_view)>& on_message, const Options& options) {
  return run(
      work, [&](std::string_view m, void*) { on_message(m); }, options);
}

std::string signal_name(int signal) {
  if (const char* abbrev = ::sigabbrev_np(signal)) return std::string("SIG") + abbrev;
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

Outcome run(const std::function<void(Child&)>& work,
            const std::function<void(std::string_view, void*)>& on_message,
            const Options& options) {
  catch_interrupts();
  Supervision sv;
  void* mem =
      ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED)
    throw RunFailed(std::string("cannot share memory: ") + std::strerror(errno));
  sv.progress = new (mem) Progress;
  if (options.shared_bytes > 0) {
    // Not populated here: a child does not inherit the page mappings of shared memory, so
    // populating would only add the zeroing of every page before the child starts.
    sv.shared = ::mmap(nullptr, options.shared_bytes, PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (sv.shared == MAP_FAILED) {
      sv.shared = nullptr;
      throw RunFailed(std::string("cannot share memory: ") + std::strerror(errno));
    }
    sv.shared_bytes = options.shared_bytes;
  }
  sv.tmp = private_temp_dir();
  int pipe_fds[2];
  int ack_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw RunFailed(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  // A socket rather than a pipe, so that an acknowledgement to a child that has just ended
  // is dropped (MSG_NOSIGNAL) instead of raising SIGPIPE here.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ack_fds) != 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    throw RunFailed(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  // The parent never waits on its acknowledgements (MSG_DONTWAIT): a full socket already
  // wakes the child.
  // Fewer, larger writes: a chunk of a run is about 100 KiB.
  ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  std::unique_lock<std::mutex> forking(fork_mutex);
  sv.pid = ::fork();
  forking.unlock();  // in the child too: its copy of the lock is its own
  if (sv.pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::close(ack_fds[0]);
    ::close(ack_fds[1]);
    throw RunFailed(std::string("cannot start the child process: ") + std::strerror(errno));
  }
  if (sv.pid == 0) {
    ::close(pipe_fds[0]);
    ::close(ack_fds[1]);
    child_main(work, pipe_fds[1], ack_fds[0], sv.progress, sv.shared, sv.tmp, parent);
  }
  ::close(pipe_fds[1]);
  ::close(ack_fds[0]);
  sv.fd = pipe_fds[0];
  sv.ack = ack_fds[1];
  if (options.on_forked) options.on_forked();

  Outcome out;
  bool done = false, failed = false, hung = false;
  bool ended = false;  // the work had ended (done or failed) when its exit was cut short
  std::string buf;
  std::size_t used = 0;  // bytes of buf already handed on
  using Clock = std::chrono::steady_clock;
  auto last_change = Clock::now();
  std::uint64_t last_beats = sv.progress->beats.load();
  std::uint64_t last_step = sv.progress->step.load();
  char block[1 << 16];
  for (;;) {
    if (const int sig = interrupt_signal()) {
      sv.stop();
      throw Interrupted(sig, "interrupted by " + signal_name(sig), sv.progress->step.load(),
                        sv.progress->t.load());
    }
    pollfd fds[2] = {{sv.fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    const int ready = ::poll(fds, wake[0] >= 0 ? 2 : 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::read(sv.fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the child is gone
      const std::lock_guard<std::mutex> allocating(fork_mutex);
      buf.append(block, static_cast<std::size_t>(n));
      last_change = Clock::now();
      // Hand on every whole frame.
      for (;;) {
        if (buf.size() - used < kHeader) break;
        std::uint64_t len = 0;
        std::memcpy(&len, buf.data() + used + 1, sizeof len);
        if (buf.size() - used - kHeader < len) break;
        const char type = buf[used];
        const std::string_view payload(buf.data() + used + kHeader, len);
        if (type == kMessage) {
          try {
            on_message(payload, sv.shared);
          } catch (...) {
            sv.stop();
            throw;
          }
          sv.progress->consumed.fetch_add(1);
          const char one = 1;
          static_cast<void>(::send(sv.ack, &one, 1, MSG_DONTWAIT | MSG_NOSIGNAL));
        } else if (type == kDone) {
          done = true;
        } else if (type == kError) {
          failed = true;
          out.bad_input = !payload.empty() && payload[0] == 'B';
          out.error = std::string(payload.substr(payload.empty() ? 0 : 1));
        }
        used += kHeader + len;
      }
      if (used > (1u << 20)) {
        buf.erase(0, used);
        used = 0;
      }
    }
    if (ready > 0 && wake[0] >= 0 && (fds[1].revents & POLLIN) != 0) {
      char drain[16];
      while (::read(wake[0], drain, sizeof drain) > 0) {
      }
    }
    // Progress is a beat or a step further: a slow engine whose chunk takes longer than the
    // timeout is still moving from call to call.
    const std::uint64_t beats = sv.progress->beats.load();
    const std::uint64_t step = sv.progress->step.load();
    if (beats != last_beats || step != last_step) {
      last_beats = beats;
      last_step = step;
      last_change = Clock::now();
    } else if (options.timeout_s > 0.0 &&
               std::chrono::duration<double>(Clock::now() - last_change).count() >
                   options.timeout_s) {
      // After its last message the work is over, however long the process takes to go (a
      // large address space to tear down, a busy machine): that is no hang.
      if (done || failed) {
        ended = true;
      } else {
        hung = true;
      }
      ::kill(sv.pid, SIGKILL);
    }
  }
  sv.reap();
  out.step = sv.progress->step.load();
  out.t = sv.progress->t.load();
  out.in_call = sv.progress->in_call.load() != 0;
  out.phase = sv.progress->phase.load();
  if (const int sig = interrupt_signal()) {
    throw Interrupted(sig, "interrupted by " + signal_name(sig), out.step, out.t);
  }
  if (hung) {
    out.ending = Ending::kHung;
  } else if (failed) {
    out.ending = Ending::kError;
  } else if (done && ended) {
    out.ending = Ending::kDone;
  } else if (WIFSIGNALED(sv.status)) {
    out.ending = Ending::kCrashed;
    out.signal = WTERMSIG(sv.status);
  } else if (!done || !WIFEXITED(sv.status) || WEXITSTATUS(sv.status) != 0) {
    out.ending = Ending::kExited;
    out.status = WIFEXITED(sv.status) ? WEXITSTATUS(sv.status) : -1;
  } else {
    out.ending = Ending::kDone;
  }
  return out;
}

}  // namespace vsi::bench::supervise
