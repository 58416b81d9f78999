#include "bench/run/supervised_block.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "bench/run/bench_block.h"
#include "bench/run/figures_wire.h"
#include "bench/run/run_skeleton.h"
#include "bench/supervise/supervise.h"
#include "host/pil/pil_error.h"

namespace vsi::bench {
namespace {

using supervise::Progress;

// How much longer than a PIL target's own timeout the supervision waits.
constexpr double kPilTimeoutGrace_s = 5.0;

// The block's handle, with each call's step and time stored where the parent reads them. A
// library module's entry is called directly, not through its handle's step function.
struct WatchedBlock {
  host::BlockHandle inner;
  Progress* progress;
  std::uint64_t calls = 0;
  SimuserFn entry = inner.simuser_entry();  // null for other blocks (an FMU)

  template <bool Direct>
  static void step(void* self, double t, double dt, const double* in, double* out) {
    auto& w = *static_cast<WatchedBlock*>(self);
    Progress& p = *w.progress;
    p.step.store(w.calls, std::memory_order_relaxed);
    p.t.store(t, std::memory_order_relaxed);
    p.in_call.store(1, std::memory_order_relaxed);
    if constexpr (Direct) {
      w.entry(t, dt, in, out);
    } else {
      w.inner(t, dt, in, out);
    }
    p.in_call.store(0, std::memory_order_relaxed);
    ++w.calls;
  }
  host::BlockHandle handle() { return {this, entry != nullptr ? &step<true> : &step<false>}; }
};

// Chunks travel through a ring of kSlots chunks in memory shared with the parent. A message
// announces a batch of kBatch chunks (the last one maybe fewer): fewer messages, fewer times
// either process waits for the other. The ring is small (1.6 MiB): its pages are made and
// zeroed as the child first fills them, and a sample crosses to the parent through the
// shared cache rather than through main memory.
constexpr std::size_t kSlots = 16;
constexpr std::size_t kBatch = 4;

struct Batch {
  std::uint64_t first = 0;  // the number of its first chunk (slot first % kSlots)
  std::uint64_t count = 0;
};

// In the child: the recorder fills the ring's slots in place (no copy); each chunk it hands
// on is counted and, a batch at a time, announced to the parent.
class ChunkRing : public Sink, public ChunkSupply {
 public:
  ChunkRing(supervise::Child& child, char tag)
      : child_(child), tag_(tag), slots_(static_cast<Chunk*>(child.shared())) {}
  Chunk& next_chunk() override {
    // The slot last held chunk written_ - kSlots: its batch must have been taken.
    if (written_ >= kSlots) child_.wait_consumed((written_ - kSlots) / kBatch + 1);
    return slots_[written_ % kSlots];
  }
  void consume(const Chunk&) override {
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
    char msg[1 + sizeof b];
    msg[0] = tag_;
    std::memcpy(msg + 1, &b, sizeof b);
    child_.send({msg, sizeof msg});
    announced_ = written_;
  }

  supervise::Child& child_;
  char tag_;  // the first byte of its messages
  Chunk* slots_;
  std::uint64_t written_ = 0;    // chunks handed on (filled in the ring)
  std::uint64_t announced_ = 0;  // chunks the parent has been told of
};

}  // namespace

std::string describe_ending(const supervise::Outcome& o, double timeout_s) {
  using supervise::Ending;
  // The child records every call of the block, so it was loading, in a call, or between calls.
  const bool loading = o.phase == Progress::kLoading;
  const std::string at = fmt::format("at t = {:.9g} s (step {})", o.t, o.step);
  const std::string where = o.in_call ? " in its call " + at : " " + at;
  switch (o.ending) {
    case Ending::kCrashed: {
      const std::string sig = supervise::signal_name(o.signal);
      if (loading) return "the block library crashed (" + sig + ") while loading";
      return (o.in_call ? "the block library crashed (" : "the run's process crashed (") + sig +
             ")" + where;
    }
    case Ending::kExited:
      if (loading) {
        return fmt::format("the block library ended the process (exit status {}) while loading",
                           o.status);
      }
      return fmt::format("the {} ended the process (exit status {}){}",
                         o.in_call ? "block library" : "run", o.status, where);
    case Ending::kHung:
      if (loading) {
        return fmt::format("the block library did not finish loading within {:g} s", timeout_s);
      }
      if (o.in_call) {
        return fmt::format(
            "the block library did not return from its call {} within {:g} s (--block-timeout)", at,
            timeout_s);
      }
      return fmt::format("the run made no progress for {:g} s {} (--block-timeout)", timeout_s, at);
    case Ending::kError:
    case Ending::kDone:
      break;
  }
  return o.error;
}

namespace {

// Nothing when the child's work is done; else what it threw (bad input, or a failed run), or
// the block's own failure, as the user reads it.
void throw_unless_done(const supervise::Outcome& o, double timeout_s) {
  if (o.ending == supervise::Ending::kDone) return;
  if (o.ending == supervise::Ending::kError) {
    if (o.bad_input) throw BadInput(o.error);
    throw RunFailed(o.error);
  }
  throw BlockFailed(describe_ending(o, timeout_s));
}

}  // namespace

void run_block_supervised(const BlockSource& source, const Scenario* sc, const BlockWork& work,
                          const std::function<void(std::string_view, void*)>& on_message,
                          const BlockSupervision& how) {
  auto child_work = [&](supervise::Child& child) {
    Progress& p = child.progress();
    p.phase.store(Progress::kLoading);
    BenchBlock block(source, sc, how.model_messages);
    WatchedBlock watched{block.handle(), &p};
    p.phase.store(Progress::kRunning);
    try {
      work(watched.handle(), child);
    } catch (const host::PilError& e) {
      // A PIL target that stopped answering, or faulted, in a call.
      throw BlockFailed(fmt::format("{}, in its call at t = {:.9g} s (step {})", e.what(),
                                    p.t.load(), p.step.load()));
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
  // A PIL target's own timeout, on its start and on each answer, says more than a hang.
  if (!source.pil.empty() && so.timeout_s > 0) so.timeout_s += kPilTimeoutGrace_s;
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
  throw_unless_done(o, how.timeout_s);
}

void bind_instance_parameters(const BlockSource& source, Scenario& sc) {
  if (!source.pil.empty()) {
    // The image's file says it; the target need not start for that.
    sc.instance = firmware_parameters(source, &sc);
    return;
  }
  // Anything else is the user's code, loaded in a child like the run's own block.
  std::vector<InstanceParameter> got;
  auto work = [&](supervise::Child& child) {
    child.progress().phase.store(Progress::kLoading);
    const BenchBlock block(source, &sc);
    const std::vector<InstanceParameter>& p = block.parameters();
    child.send(std::string_view(reinterpret_cast<const char*>(p.data()),
                                p.size() * sizeof(InstanceParameter)));
  };
  auto receive = [&](std::string_view msg, void*) {
    if (msg.size() != kParameterCount * sizeof(InstanceParameter) || !got.empty()) {
      throw RunFailed("the block's process sent a broken message");
    }
    got.resize(kParameterCount);
    std::memcpy(got.data(), msg.data(), msg.size());
  };
  supervise::Options so;
  so.timeout_s = source.timeout_s;
  throw_unless_done(supervise::run(work, receive, so), source.timeout_s);
  for (const InstanceParameter& p : got) {
    if (static_cast<unsigned>(p.source) > static_cast<unsigned>(ParameterSource::kScenario)) {
      throw RunFailed("the block's process sent a broken message");
    }
  }
  if (got.empty()) throw RunFailed("the block's process ended without sending its parameters");
  sc.instance = std::move(got);
}

namespace {

// The loop in a supervised child: the child loads its own block and runs the loop on the
// engine made before it started (its copy, from the fork) with the figures' sinks; it sends the
// figures at the end and, only when the outputs read the samples, the chunks as they come, which
// this process pushes to its own recorder as if the engine ran here.
class SupervisedChild : public LoopPlace {
 public:
  SupervisedChild(const RunSettings& settings, Engine& engine)
      : settings_(settings), engine_(engine) {}
  Figures run_loop(const RunInfo& info, std::span<Sink* const> outputs) override;

 private:
  const RunSettings& settings_;
  Engine& engine_;
};

Figures SupervisedChild::run_loop(const RunInfo& info, std::span<Sink* const> outputs) {
  const Scenario& sc = *info.scenario;
  // Samples cross to this process only for outputs that need them.
  const bool samples =
      std::any_of(outputs.begin(), outputs.end(), [](const Sink* s) { return s->reads_samples(); });
  auto recorder = std::make_unique<Recorder>(std::vector<Sink*>(outputs.begin(), outputs.end()));
  recorder->begin(info);

  // Messages: kChunks and a Batch, or kFigures and the figures' bytes (the last one).
  constexpr char kChunks = 'C';
  constexpr char kFigures = 'F';
  auto work = [&](host::BlockHandle block, supervise::Child& child) {
    ChunkRing ring(child, kChunks);
    Sink* const to_parent[] = {&ring};
    LoopSetup setup{&engine_, block, {}, nullptr, settings_.beside};
    if (samples) setup.more = to_parent, setup.supply = &ring;
    child.send(kFigures + encode_figures(run_engine_loop(info, setup)));
  };
  std::optional<Figures> got;
  std::uint64_t expected = 0;  // the chunk the next batch starts at
  auto receive = [&](std::string_view msg, void* shared) {
    if (msg.empty() || got) throw RunFailed("the run's process sent a broken message");
    if (msg[0] == kFigures) {
      got = decode_figures(msg.substr(1));
      return;
    }
    Batch b;
    if (msg[0] != kChunks || msg.size() != 1 + sizeof b || !samples) {
      throw RunFailed("the run's process sent a broken message");
    }
    std::memcpy(&b, msg.data() + 1, sizeof b);
    if (b.first != expected || b.count == 0 || b.count > kBatch) {
      throw RunFailed("the run's process sent a broken message");
    }
    expected += b.count;
    const Chunk* slots = static_cast<const Chunk*>(shared);
    for (std::uint64_t i = 0; i < b.count; ++i) {
      const Chunk& c = slots[(b.first + i) % kSlots];
      if (c.size > kChunkSteps) throw RunFailed("the run's process sent a broken chunk");
      recorder->push_chunk(c);
    }
  };
  BlockSupervision how;
  how.timeout_s = settings_.block.timeout_s;
  how.shared_bytes = samples ? kSlots * sizeof(Chunk) : 0;
  how.steps = info.steps;
  // The parameters' binding loaded this block for this scenario before and showed what a
  // model said while loading.
  if (!sc.instance.empty()) how.model_messages = ModelMessages::kSteps;
  run_block_supervised(settings_.block, &sc, work, receive, how);
  if (!got) throw RunFailed("the run's process ended without sending its figures");
  recorder->end();
  if (samples) check_steps_recorded(settings_.engine.name, recorder->steps_pushed(), info.steps);
  return std::move(*got);
}

}  // namespace

Figures run_supervised(const Scenario& sc, const RunSettings& settings, Engine& engine) {
  SupervisedChild place(settings, engine);
  const RunIdentity who{settings.engine.name, block_name(settings.block), settings.prediction};
  return run_skeleton(sc, who, settings.outputs, place);
}

}  // namespace vsi::bench
