// Work in a supervised child process: whatever the work does to its process (a crash, exit,
// abort, a call that never returns), the parent survives it, says what happened and where, and
// leaves nothing on disk.
//
// The child runs the whole work (a run's loop, a sweep's share of runs) and talks to the parent
// through two channels:
//   messages   bytes the child sends (a chunk of a run's samples, a result), in order, over a
//              pipe; the parent hands each to a callback;
//   progress   a few counters in memory the two share: where the work is (its step and time)
//              and whether it is inside a call into foreign code (a block's step function).
//              The child stores them as plain atomic writes, cheap enough for every step; the
//              parent reads them to report a crash at "t = ... (step k)", and watches them for
//              a hang: neither a beat nor a step further for `timeout_s` seconds.
// The child gets a private temporary folder ($TMPDIR) that the parent removes afterwards, so a
// private copy of a library or an unpacked FMU is gone even when the child died loading it.
//
// SIGINT and SIGTERM reaching the parent stop the child at once (it ignores them itself, so a
// Ctrl-C to the whole terminal does not count as a crash); run() then throws Interrupted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/errors/errors.h"

namespace vsi::bench::supervise {

// What the child shares with the parent. All fields but `consumed` are written by the child.
struct Progress {
  std::atomic<std::uint64_t> consumed{0};  // messages the parent has handled (parent writes)
  std::atomic<std::uint64_t> step{0};      // the step (or run) the work is at
  std::atomic<double> t{0.0};              // its time, s
  std::atomic<std::uint64_t> beats{0};     // changes whenever the work moves on
  std::atomic<int> in_call{0};             // 1 while inside a call into foreign code
  std::atomic<int> phase{0};               // kLoading, kRunning
  static constexpr int kLoading = 0;
  static constexpr int kRunning = 1;
};

// The child's side: how it sends messages and reports progress.
class Child {
 public:
  Child(int fd, int ack_fd, Progress* progress, void* shared)
      : fd_(fd), ack_fd_(ack_fd), progress_(progress), shared_(shared) {}
  // Sends one message; the parent's callback receives it whole.
  void send(std::string_view bytes);
  // Waits until the parent has handled `n` messages: flow control for data in shared().
  void wait_consumed(std::uint64_t n);
  Progress& progress() { return *progress_; }
  // The memory shared with the parent (Options::shared_bytes of it).
  void* shared() { return shared_; }

 private:
  int fd_;
  int ack_fd_;
  Progress* progress_;
  void* shared_;
};

struct Options {
  double timeout_s = 10.0;       // a hang: no progress for this long; <= 0 waits for ever
  std::string what = "the run";  // names the work in messages
  std::size_t shared_bytes = 0;  // memory shared with the child, zeroed, for bulk data
  // Called in this process as soon as the child exists, before any of its messages: from
  // then on this process may fork again without the child inheriting anything half-done.
  std::function<void()> on_forked;
};

// How the work ended, when it did not end well.
enum class Ending { kDone, kError, kCrashed, kExited, kHung };

struct Outcome {
  Ending ending = Ending::kDone;
  int signal = 0;        // kCrashed: the signal that killed the child
  int status = 0;        // kExited: its exit status
  bool in_call = false;  // the child was inside a foreign call then
  int phase = Progress::kLoading;
  std::uint64_t step = 0;  // the progress last seen
  double t = 0.0;
  bool bad_input = false;  // kError: the work threw BadInput (else RunFailed or other)
  std::string error;       // kError: its message
};

// SIGINT or SIGTERM stopped the work; exit code 128 + signal.
// `step` and `t` are the progress the work had made.
class Interrupted : public std::runtime_error {
 public:
  Interrupted(int signal, std::string message, std::uint64_t step = 0, double t = 0.0)
      : std::runtime_error(std::move(message)), signal_(signal), step_(step), t_(t) {}
  int signal() const { return signal_; }
  int exit_code() const { return 128 + signal_; }
  std::uint64_t step() const { return step_; }
  double t() const { return t_; }

 private:
  int signal_;
  std::uint64_t step_;
  double t_;
};

// Runs `work` in a child process and `on_message` in this one for each message it sends.
// Exceptions from `work` come back as Ending::kError (category and message); anything that
// ends the child otherwise is classified. Throws Interrupted on SIGINT/SIGTERM (the child
// stopped, the progress it had made with it), and whatever `on_message` throws (after the
// child is stopped).
// `on_message` gets the shared memory too; once it returns, the message counts as consumed.
Outcome run(const std::function<void(Child&)>& work,
            const std::function<void(std::string_view, void* shared)>& on_message,
            const Options& options);

// One child watched by a caller that watches several from one thread (a sweep's workers):
// run() in its stages, none of which blocks. start() forks; when the child's channel is
// readable (poll fd()), read() hands on its whole messages; watch_hang() stops a child without
// progress for the timeout; once read() says the channel closed, outcome() reaps the child and
// says how it ended. Destroyed before that, the child is stopped and reaped. A process that
// forks from one thread only (no other thread inside the allocator or holding a lock) may
// start a new child at any time, however many others run.
class Watch {
 public:
  // Sets the child up (shared memory, private temporary folder, channels) and forks it.
  // Throws RunFailed.
  Watch(const std::function<void(Child&)>& work, const Options& options);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Poll both: the channel, and a descriptor readable once the child's process has ended
  // (-1 where the system has none), since a process the child started may hold the channel.
  int fd() const;
  int end_fd() const;
  // Reads what the child sent and hands on every whole message; false once the channel closed
  // (the child is gone or going). Rethrows what `on_message` throws, the child stopped.
  bool read(const std::function<void(std::string_view, void* shared)>& on_message);
  // Stops the child when it made no progress for the timeout (a hang, or a child whose work
  // had ended but whose process takes that long to go). The channel then closes.
  void watch_hang();
  // Reaps the child and classifies its ending (after read() returned false).
  Outcome outcome();
  // Stops the child at once (an interrupt); outcome() is then of no use.
  void stop();
  Progress& progress();
  void* shared();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The same, for work that shares no memory with this process.
Outcome run(const std::function<void(Child&)>& work,
            const std::function<void(std::string_view)>& on_message, const Options& options);

// The name of a signal: "SIGSEGV".
std::string signal_name(int signal);

// Starts catching SIGINT and SIGTERM for this process (once; later calls do nothing): they
// then stop supervised work instead of killing the process outright.
void catch_interrupts();

// The interrupt caught so far (0 if none).
int interrupt_signal();

// A descriptor that becomes readable when an interrupt is caught (-1 before
// catch_interrupts()), for callers that poll their children themselves, and its draining.
int wake_fd();
void drain_wake();

}  // namespace vsi::bench::supervise
