#include "bench/run/supervised_engine.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>

#include "bench/run/bench_block.h"
#include "bench/supervise/supervise.h"

namespace vsi::bench {
namespace {

using supervise::Progress;

// The block's handle, with each call's step and time stored where the parent reads them.
struct WatchedBlock {
  host::BlockHandle inner;
  Progress* progress;
  std::uint64_t calls = 0;

  static void step(void* self, double t, double dt, const double* in, double* out) {
    auto& w = *static_cast<WatchedBlock*>(self);
    Progress& p = *w.progress;
    p.step.store(w.calls, std::memory_order_relaxed);
    p.t.store(t, std::memory_order_relaxed);
    p.in_call.store(1, std::memory_order_relaxed);
    w.inner(t, dt, in, out);
    p.in_call.store(0, std::memory_order_relaxed);
    ++w.calls;
  }
  host::BlockHandle handle() { return {this, &step}; }
};

// In the child: each chunk goes to the parent as one message, its first step, its size and
// its columns' used rows.
class ChunkSender : public Sink {
 public:
  explicit ChunkSender(supervise::Child& child) : child_(child) {}
  void consume(const Chunk& c) override {
    const std::size_t rows = c.size * sizeof(double);
    buf_.resize(2 * sizeof(std::uint64_t) + kColumnCount * rows);
    const std::uint64_t head[2] = {c.first_step, c.size};
    std::memcpy(buf_.data(), head, sizeof head);
    for (std::size_t col = 0; col < kColumnCount; ++col) {
      std::memcpy(buf_.data() + sizeof head + col * rows, c.col[col], rows);
    }
    child_.send(buf_);
    child_.progress().beats.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  supervise::Child& child_;
  std::string buf_;
};

std::string where(const supervise::Outcome& o) {
  return fmt::format("at t = {:.9g} s (step {})", o.t, o.step);
}

// What the user reads about a child that did not end well.
std::string failure_message(const supervise::Outcome& o, double timeout_s) {
  using supervise::Ending;
  const bool loading = o.phase == Progress::kLoading;
  const std::string call = o.in_call ? " in its call " + where(o) : " " + where(o);
  switch (o.ending) {
    case Ending::kCrashed:
      if (loading) {
        return "the block library crashed (" + supervise::signal_name(o.signal) + ") while loading";
      }
      if (o.in_call) {
        return "the block library crashed (" + supervise::signal_name(o.signal) + ")" + call;
      }
      return "the run's process crashed (" + supervise::signal_name(o.signal) + ")" + call;
    case Ending::kExited:
      if (loading) {
        return fmt::format("the block library ended the process (exit status {}) while loading",
                           o.status);
      }
      return fmt::format("the {} ended the process (exit status {}){}",
                         o.in_call ? "block library" : "run", o.status, call);
    case Ending::kHung:
      if (loading) {
        return fmt::format("the block library did not finish loading within {:g} s", timeout_s);
      }
      if (o.in_call) {
        return fmt::format(
            "the block library did not return from its call {} within {:g} s "
            "(--block-timeout)",
            where(o), timeout_s);
      }
      return fmt::format("the run made no progress for {:g} s {} (--block-timeout)", timeout_s,
                         where(o));
    case Ending::kError:
    case Ending::kDone:
      break;
  }
  return o.error;
}

}  // namespace

void SupervisedEngine::run(const Scenario& sc, host::BlockHandle, Recorder& recorder) {
  const std::uint64_t steps = step_count(sc);
  const RunOptions& opt = options_;
  auto work = [&](supervise::Child& child) {
    Progress& p = child.progress();
    p.phase.store(Progress::kLoading);
    std::unique_ptr<Engine> engine = make_engine(opt.engine, opt.engine_options);
    BenchBlock block({opt.library, opt.fmu}, &sc);
    WatchedBlock watched{block.handle(), &p};
    p.phase.store(Progress::kRunning);
    ChunkSender sender(child);
    Recorder rec({&sender});
    RunInfo info;
    info.scenario = &sc;
    info.steps = steps;
    rec.begin(info);
    try {
      engine->run(sc, watched.handle(), rec);
    } catch (...) {
      // What the block threw came through its call: say so, with where.
      if (p.in_call.load() != 0) {
        std::string what = "an exception";
        try {
          throw;
        } catch (const std::exception& e) {
          what = std::string("an exception (") + e.what() + ")";
        } catch (...) {
        }
        throw BlockFailed(
            fmt::format("the block library threw {} in its call at t = {:.9g} s "
                        "(step {})",
                        what, p.t.load(), p.step.load()));
      }
      throw;
    }
    rec.end();
    block.check_steps();
  };
  Sample s{};
  auto receive = [&](std::string_view msg) {
    std::uint64_t head[2];
    if (msg.size() < sizeof head) throw RunFailed("the run's process sent a broken chunk");
    std::memcpy(head, msg.data(), sizeof head);
    const std::size_t rows = head[1];
    if (rows > kChunkSteps || msg.size() != sizeof head + kColumnCount * rows * sizeof(double)) {
      throw RunFailed("the run's process sent a broken chunk");
    }
    const char* cols = msg.data() + sizeof head;
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t c = 0; c < kColumnCount; ++c) {
        std::memcpy(&s.v[c], cols + (c * rows + i) * sizeof(double), sizeof(double));
      }
      recorder.push(s);
    }
  };
  supervise::Options so;
  so.timeout_s = timeout_s_;
  supervise::Outcome o;
  try {
    o = supervise::run(work, receive, so);
  } catch (const supervise::Interrupted& e) {
    throw supervise::Interrupted(
        e.signal(),
        fmt::format("{} at t = {:.9g} s (step {} of {}); the run stopped there and wrote no "
                    "output",
                    e.what(), e.t(), e.step(), steps),
        e.step(), e.t());
  }
  if (o.ending == supervise::Ending::kDone) return;
  if (o.ending == supervise::Ending::kError) {
    if (o.bad_input) throw BadInput(o.error);
    throw RunFailed(o.error);
  }
  throw BlockFailed(failure_message(o, timeout_s_));
}

}  // namespace vsi::bench
