#include "bench/supervise/supervise.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

namespace vsi::bench::supervise {
namespace {

// Held while a child is forked and while a parent allocates for its child's messages. A child
// starts with one thread, a copy of the forking one; a lock another thread held at that moment
// stays locked in the child for ever. glibc's malloc guards itself, AddressSanitizer's
// allocator (GCC 12) does not: so supervisions in several threads (a sweep's workers) fork
// only while no other of them is inside the allocator here.
std::mutex fork_mutex;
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

// The parent's hold on one child: stops it and all it started, reaps it and removes its folder
// on every way out.
struct Supervision {
  pid_t pid = -1;
  int fd = -1;     // the parent's end of the message pipe
  int ack = -1;    // the parent's end of the socket that wakes a child waiting for space
  int pidfd = -1;  // readable once the child has ended (-1 where the system has none)
  Progress* progress = nullptr;
  void* shared = nullptr;
  std::size_t shared_bytes = 0;
  std::string tmp;
  int status = 0;
  bool reaped = false;

  // Ends the child's process group: the child and whatever it started that stayed in it. A
  // process group id is not reused while the child is unreaped, so this cannot reach others.
  void stop_group() {
    if (pid > 0 && !reaped) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
  }
  void stop() {
    if (pid > 0 && !reaped) {
      stop_group();
      reap();
    }
  }
  void reap() {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
  }
  // The child has ended (it may still hold its pid as a zombie); the message pipe may stay
  // open in a process the child started.
  bool child_ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  }
  ~Supervision() {
    stop();
    for (const int f : {fd, ack, pidfd}) {
      if (f >= 0) ::close(f);
    }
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

// What a child starts inherits its signal dispositions and mask: those the bench changed for
// itself (the interrupt handlers) go back to the
// system's defaults, so that a helper the block starts can be stopped like any program.
void restore_default_signals() {
  for (const int sig : {SIGINT, SIGTERM}) ::signal(sig, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void child_main(const std::function<void(Child&)>& work, int fd, int ack_fd,
                             Progress* progress, void* shared, const std::string& tmp,
                             pid_t parent) {
  // A process group of its own: the parent stops the child and everything it starts at once,
  // and a Ctrl-C at the terminal (sent to the bench's group) reaches only the parent, which
  // stops this process itself. Die with the parent.
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  restore_default_signals();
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

// The memory the parent shares with its child: the progress counters and `bytes` for bulk data.
void share_memory(Supervision& sv, std::size_t bytes) {
  void* mem =
      ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    throw RunFailed(std::string("cannot share memory: ") + std::strerror(errno));
  }
  sv.progress = new (mem) Progress;
  if (bytes == 0) return;
  // Not populated here: a child does not inherit the page mappings of shared memory, so
  // populating would only add the zeroing of every page before the child starts.
  sv.shared = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (sv.shared == MAP_FAILED) {
    sv.shared = nullptr;
    throw RunFailed(std::string("cannot share memory: ") + std::strerror(errno));
  }
  sv.shared_bytes = bytes;
}

// The two channels between parent and child, each end closed with its owner.
struct Channels {
  int msg[2] = {-1, -1};  // messages, child to parent
  int ack[2] = {-1, -1};  // acknowledgements, parent to child
  ~Channels() {
    for (const int f : {msg[0], msg[1], ack[0], ack[1]}) {
      if (f >= 0) ::close(f);
    }
  }
};

void open_channels(Channels& ch) {
  if (::pipe2(ch.msg, O_CLOEXEC) != 0) {
    throw RunFailed(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  // A socket rather than a pipe, so that an acknowledgement to a child that has just ended
  // is dropped (MSG_NOSIGNAL) instead of raising SIGPIPE here. The parent never waits on its
  // acknowledgements (MSG_DONTWAIT): a full socket already wakes the child.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ch.ack) != 0) {
    throw RunFailed(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  // Fewer, larger writes: a chunk of a run is about 100 KiB.
  ::fcntl(ch.msg[1], F_SETPIPE_SZ, 1 << 20);
}

// Forks the child that runs `work`; the parent keeps its ends of the channels in `sv`.
void start_child(Supervision& sv, Channels& ch, const std::function<void(Child&)>& work) {
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  std::unique_lock<std::mutex> forking(fork_mutex);
  sv.pid = ::fork();
  forking.unlock();  // in the child too: its copy of the lock is its own
  if (sv.pid < 0) {
    throw RunFailed(std::string("cannot start the child process: ") + std::strerror(errno));
  }
  if (sv.pid == 0) {
    ::close(ch.msg[0]);
    ::close(ch.ack[1]);
    child_main(work, ch.msg[1], ch.ack[0], sv.progress, sv.shared, sv.tmp, parent);
  }
  // The group is set from both sides, so that it exists whichever process runs first.
  ::setpgid(sv.pid, sv.pid);
  sv.fd = std::exchange(ch.msg[0], -1);
  sv.ack = std::exchange(ch.ack[1], -1);
  sv.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, sv.pid, 0));
}

// The frames of the message pipe, handed on whole as they arrive.
class FrameReader {
 public:
  // Takes `bytes` read from the pipe; hands each whole message to `on_message` and
  // acknowledges it to the child.
  void take(std::string_view bytes, Supervision& sv,
            const std::function<void(std::string_view, void*)>& on_message) {
    const std::lock_guard<std::mutex> allocating(fork_mutex);
    buf_.append(bytes);
    for (;;) {
      if (buf_.size() - used_ < kHeader) break;
      std::uint64_t len = 0;
      std::memcpy(&len, buf_.data() + used_ + 1, sizeof len);
      if (buf_.size() - used_ - kHeader < len) break;
      const char type = buf_[used_];
      const std::string_view payload(buf_.data() + used_ + kHeader, len);
      if (type == kMessage) {
        on_message(payload, sv.shared);
        sv.progress->consumed.fetch_add(1);
        const char one = 1;
        static_cast<void>(::send(sv.ack, &one, 1, MSG_DONTWAIT | MSG_NOSIGNAL));
      } else if (type == kDone) {
        done = true;
      } else if (type == kError) {
        failed = true;
        bad_input = !payload.empty() && payload[0] == 'B';
        error = std::string(payload.substr(payload.empty() ? 0 : 1));
      }
      used_ += kHeader + len;
    }
    if (used_ > (1u << 20)) {
      buf_.erase(0, used_);
      used_ = 0;
    }
  }
  // The work's last message has come: it is over, whatever its process does next.
  bool work_ended() const { return done || failed; }

  bool done = false;    // the work returned
  bool failed = false;  // the work threw: bad_input and error say what
  bool bad_input = false;
  std::string error;

 private:
  std::string buf_;
  std::size_t used_ = 0;  // bytes of buf_ already handed on
};

// The hang watch: progress is a beat or a step further, so a slow engine whose chunk takes
// longer than the timeout is still moving from call to call.
class HangWatch {
 public:
  HangWatch(const Progress& p, double timeout_s)
      : progress_(p), timeout_s_(timeout_s), beats_(p.beats.load()), step_(p.step.load()) {}
  // Data arrived: the work is alive.
  void heard() { last_change_ = Clock::now(); }
  // No progress for longer than the timeout.
  bool expired() {
    const std::uint64_t beats = progress_.beats.load();
    const std::uint64_t step = progress_.step.load();
    if (beats != beats_ || step != step_) {
      beats_ = beats;
      step_ = step;
      last_change_ = Clock::now();
      return false;
    }
    return timeout_s_ > 0.0 &&
           std::chrono::duration<double>(Clock::now() - last_change_).count() > timeout_s_;
  }

 private:
  using Clock = std::chrono::steady_clock;
  const Progress& progress_;
  double timeout_s_;
  std::uint64_t beats_, step_;
  Clock::time_point last_change_ = Clock::now();
};

// How watching the child ended.
struct Watched {
  bool hung = false;   // no progress within the timeout: the child was killed
  bool ended = false;  // its work had ended when its exit was cut short by the timeout
};

[[noreturn]] void throw_interrupted(int sig, const Progress& p) {
  throw Interrupted(sig, "interrupted by " + signal_name(sig), p.step.load(), p.t.load());
}

// Reads what is left in the pipe without waiting: the child has ended, and a process it
// started may hold the pipe open for ever.
void drain(Supervision& sv, FrameReader& frames,
           const std::function<void(std::string_view, void*)>& on_message) {
  ::fcntl(sv.fd, F_SETFL, ::fcntl(sv.fd, F_GETFL) | O_NONBLOCK);
  char block[1 << 16];
  for (;;) {
    const ssize_t n = ::read(sv.fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    frames.take({block, static_cast<std::size_t>(n)}, sv, on_message);
  }
}

// How the work ended, from its last messages, the watch and the child's exit status.
Outcome outcome_of(const Supervision& sv, const FrameReader& frames, const Watched& w) {
  Outcome out;
  out.step = sv.progress->step.load();
  out.t = sv.progress->t.load();
  out.in_call = sv.progress->in_call.load() != 0;
  out.phase = sv.progress->phase.load();
  out.bad_input = frames.bad_input;
  out.error = frames.error;
  if (w.hung) {
    out.ending = Ending::kHung;
  } else if (frames.failed) {
    out.ending = Ending::kError;
  } else if (frames.done && w.ended) {
    out.ending = Ending::kDone;
  } else if (WIFSIGNALED(sv.status)) {
    out.ending = Ending::kCrashed;
    out.signal = WTERMSIG(sv.status);
  } else if (!frames.done || !WIFEXITED(sv.status) || WEXITSTATUS(sv.status) != 0) {
    out.ending = Ending::kExited;
    out.status = WIFEXITED(sv.status) ? WEXITSTATUS(sv.status) : -1;
  } else {
    out.ending = Ending::kDone;
  }
  return out;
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

// The stages of run(), kept apart for a caller that watches many children from one thread.
struct Watch::State {
  Supervision sv;
  FrameReader frames;
  std::optional<HangWatch> hang;
  Watched w;
  bool closed = false;  // the channel closed, or the child ended
};

Watch::Watch(const std::function<void(Child&)>& work, const Options& options)
    : s_(std::make_unique<State>()) {
  catch_interrupts();
  Supervision& sv = s_->sv;
  share_memory(sv, options.shared_bytes);
  sv.tmp = private_temp_dir();
  {
    Channels ch;
    open_channels(ch);
    start_child(sv, ch, work);
  }
  // Read without waiting: the caller polls.
  ::fcntl(sv.fd, F_SETFL, ::fcntl(sv.fd, F_GETFL) | O_NONBLOCK);
  s_->hang.emplace(*sv.progress, options.timeout_s);
  if (options.on_forked) options.on_forked();
}

Watch::~Watch() = default;

int Watch::fd() const {
  return s_->sv.fd;
}

int Watch::end_fd() const {
  return s_->sv.pidfd;
}

Progress& Watch::progress() {
  return *s_->sv.progress;
}

void* Watch::shared() {
  return s_->sv.shared;
}

void Watch::stop() {
  s_->sv.stop();
}

bool Watch::read(const std::function<void(std::string_view, void*)>& on_message) {
  State& st = *s_;
  if (st.closed) return false;
  char block[1 << 16];
  try {
    for (;;) {
      const ssize_t n = ::read(st.sv.fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {
        st.closed = true;  // every holder of the pipe is gone
        return false;
      }
      st.frames.take({block, static_cast<std::size_t>(n)}, st.sv, on_message);
      st.hang->heard();
    }
    if (st.sv.child_ended()) {
      // The pipe may live on in a process the child started.
      st.sv.stop_group();
      drain(st.sv, st.frames, on_message);
      st.closed = true;
      return false;
    }
  } catch (...) {
    st.sv.stop();
    throw;
  }
  return true;
}

void Watch::watch_hang() {
  State& st = *s_;
  if (st.closed || !st.hang->expired()) return;
  // After its last message the work is over, however long the process takes to go (a large
  // address space to tear down, a busy machine): that is no hang.
  (st.frames.work_ended() ? st.w.ended : st.w.hung) = true;
  st.sv.stop_group();
}

Outcome Watch::outcome() {
  State& st = *s_;
  st.sv.stop_group();  // nothing the child started runs on
  if (!st.sv.reaped) st.sv.reap();
  return outcome_of(st.sv, st.frames, st.w);
}

Outcome run(const std::function<void(Child&)>& work,
            const std::function<void(std::string_view, void*)>& on_message,
            const Options& options) {
  Watch child(work, options);
  // Hands on the child's messages until it ends: the pipe closes, the child's process ends
  // (the pipe may live on in what it started), or the hang watch kills it. An interrupt stops
  // it and throws Interrupted.
  for (;;) {
    if (const int sig = interrupt_signal()) {
      child.stop();
      throw_interrupted(sig, child.progress());
    }
    pollfd fds[3] = {{child.fd(), POLLIN, 0}, {wake_fd(), POLLIN, 0}, {child.end_fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 3, 100);
    if (ready < 0 && errno != EINTR) break;
    if (!child.read(on_message)) break;
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) drain_wake();
    child.watch_hang();
  }
  Outcome out = child.outcome();
  if (const int sig = interrupt_signal()) throw_interrupted(sig, child.progress());
  return out;
}

}  // namespace vsi::bench::supervise
