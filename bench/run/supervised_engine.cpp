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

// Chunks travel through a ring of kSlots chunks in memory shared with the parent. A message
// announces a batch of kBatch chunks (the last one maybe fewer): fewer messages, fewer times
// either process waits for the other.
constexpr std::size_t kSlots = 32;
constexpr std::size_t kBatch = 8;

struct Batch {
  std::uint64_t first = 0;  // the number of its first chunk (slot first % kSlots)
  std::uint64_t count = 0;
};

// In the child: each chunk is copied into the next free slot of the ring.
class ChunkSender : public Sink {
 public:
  explicit ChunkSender(supervise::Child& child)
      : child_(child), slots_(static_cast<Chunk*>(child.shared())) {}
  void consume(const Chunk& c) override {
    // The slot last held chunk written_ - kSlots: its batch must have been taken.
    if (written_ >= kSlots) child_.wait_consumed((written_ - kSlots) / kBatch + 1);
    Chunk& slot = slots_[written_ % kSlots];
    slot.first_step = c.first_step;
    slot.size = c.size;
    for (std::size_t col = 0; col < kColumnCount; ++col) {
      std::memcpy(slot.col[col], c.col[col], c.size * sizeof(double));
    }
    ++written_;
    child_.progress().beats.fetch_add(1, std::memory_order_relaxed);
    if (written_ - announced_ == kBatch) announce();
  }
  void end() override {
    if (written_ > announced_) announce();
  }

 private:
  void announce() {
    const Batch b{announced_, written_ - announced_};
    child_.send({reinterpret_cast<const char*>(&b), sizeof b});
    announced_ = written_;
  }

  supervise::Child& child_;
  Chunk* slots_;
  std::uint64_t written_ = 0;    // chunks put in the ring
  std::uint64_t announced_ = 0;  // chunks the parent has been told of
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

void run_block_supervised(const BlockSource& source, const Scenario* sc, const BlockWork& work,
                          const std::function<void(std::string_view, void*)>& on_message,
                          const BlockSupervision& how) {
  auto child_work = [&](supervise::Child& child) {
    Progress& p = child.progress();
    p.phase.store(Progress::kLoading);
    BenchBlock block(source, sc);
    WatchedBlock watched{block.handle(), &p};
    p.phase.store(Progress::kRunning);
    try {
      work(watched.handle(), child);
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
    block.check_steps();
  };
  supervise::Options so;
  so.timeout_s = how.timeout_s;
  so.shared_bytes = how.shared_bytes;
  supervise::Outcome o;
  try {
    o = supervise::run(child_work, on_message, so);
  } catch (const supervise::Interrupted& e) {
    throw supervise::Interrupted(
        e.signal(),
        fmt::format("{} at t = {:.9g} s (step {}{}); the {} stopped there and wrote no output",
                    e.what(), e.t(), e.step(),
                    how.steps > 0 ? fmt::format(" of {}", how.steps) : std::string(), how.what),
        e.step(), e.t());
  }
  if (o.ending == supervise::Ending::kDone) return;
  if (o.ending == supervise::Ending::kError) {
    if (o.bad_input) throw BadInput(o.error);
    throw RunFailed(o.error);
  }
  throw BlockFailed(failure_message(o, how.timeout_s));
}

void SupervisedEngine::run(const Scenario& sc, host::BlockHandle, Recorder& recorder) {
  const std::uint64_t steps = step_count(sc);
  const RunOptions& opt = options_;
  // Unknown engines and unusable netlists are found before the child starts (run_bench).
  auto work = [&](host::BlockHandle block, supervise::Child& child) {
    std::unique_ptr<Engine> engine = make_engine(opt.engine, opt.engine_options);
    ChunkSender sender(child);
    Recorder rec({&sender});
    RunInfo info;
    info.scenario = &sc;
    info.steps = steps;
    rec.begin(info);
    engine->run(sc, block, rec);
    rec.end();
  };
  auto receive = [&](std::string_view msg, void* shared) {
    Batch b;
    if (msg.size() != sizeof b) throw RunFailed("the run's process sent a broken message");
    std::memcpy(&b, msg.data(), sizeof b);
    if (b.count > kBatch) throw RunFailed("the run's process sent a broken message");
    const Chunk* slots = static_cast<const Chunk*>(shared);
    for (std::uint64_t i = 0; i < b.count; ++i) {
      const Chunk& c = slots[(b.first + i) % kSlots];
      if (c.size > kChunkSteps) throw RunFailed("the run's process sent a broken chunk");
      recorder.push_chunk(c);
    }
  };
  BlockSupervision how;
  how.timeout_s = timeout_s_;
  how.shared_bytes = kSlots * sizeof(Chunk);
  how.steps = steps;
  run_block_supervised({opt.library, opt.fmu}, &sc, work, receive, how);
}

}  // namespace vsi::bench
