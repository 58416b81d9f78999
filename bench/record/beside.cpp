#include "bench/record/beside.h"

#include <sched.h>

#include <algorithm>

namespace vsi::bench {
namespace {

// One turn of a spinning wait. The core is yielded only after a long wait (some 30 ms): a lane
// that yields whenever it is idle lets another process take its core for a whole time slice,
// and the loop then waits for it.
class Spin {
 public:
  void once() {
    if (++turns_ % (1U << 20) == 0) {
      std::this_thread::yield();
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

 private:
  std::uint64_t turns_ = 0;
};

// The processors this process may run on.
std::size_t usable_cpus() {
#if defined(__linux__)
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
#endif
  return std::max(std::thread::hardware_concurrency(), 1U);
}

}  // namespace

SinksBeside::SinksBeside(const std::vector<std::vector<Sink*>>& groups)
    : slots_(new Chunk[kSlots]) {
  for (const std::vector<Sink*>& sinks : groups) {
    if (sinks.empty()) continue;
    const std::uint64_t of = sinks.size() == 1 ? std::max<std::size_t>(sinks[0]->lanes(), 1) : 1;
    for (std::uint64_t share = 0; share < of; ++share) {
      lanes_.push_back(std::make_unique<Lane>());
      lanes_.back()->sinks = sinks;
      lanes_.back()->share = share;
      lanes_.back()->of = of;
    }
  }
  // Lanes that would share a processor with the loop or each other would only take turns with
  // it: then they run on the loop's thread, one chunk at a time.
  inline_ = usable_cpus() < lanes_.size() + 1;
}

SinksBeside::~SinksBeside() {
  stop();
}

void SinksBeside::begin(const RunInfo& info) {
  for (const auto& lane : lanes_) {
    if (lane->share != 0) continue;  // its sinks are begun by the group's first lane
    for (Sink* s : lane->sinks) s->begin(info);
  }
  if (inline_) return;
  for (const auto& lane : lanes_) lane->thread = std::thread([this, l = lane.get()] { take(*l); });
}

Chunk& SinksBeside::next_chunk() {
  if (inline_) return slots_[0];
  // The slot last held chunk handed_out_ - kSlots: every lane must be done with it.
  if (handed_out_ >= kSlots) {
    const std::uint64_t need = handed_out_ - kSlots + 1;
    for (const auto& lane : lanes_) {
      Spin spin;
      while (lane->done.load(std::memory_order_acquire) < need) spin.once();
    }
  }
  return slots_[handed_out_++ % kSlots];
}

void SinksBeside::consume(const Chunk& chunk) {
  if (inline_) {
    for (const auto& lane : lanes_) work(*lane, chunk, published_.load(std::memory_order_relaxed));
    published_.store(published_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return;
  }
  // The recorder hands on the chunks it filled from next_chunk(), in order.
  published_.store(published_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void SinksBeside::take(Lane& lane) {
  std::uint64_t next = 0;
  Spin spin;
  for (;;) {
    const std::uint64_t ready = published_.load(std::memory_order_acquire);
    if (ready == next) {
      if (ending_.load(std::memory_order_acquire) &&
          published_.load(std::memory_order_acquire) == next) {
        return;
      }
      spin.once();
      continue;
    }
    for (; next < ready; ++next) {
      if (!lane.error) {
        try {
          work(lane, slots_[next % kSlots], next);
        } catch (...) {
          lane.error = std::current_exception();  // the rest of the run is passed over
        }
      }
      lane.done.store(next + 1, std::memory_order_release);
    }
  }
}

void SinksBeside::work(Lane& lane, const Chunk& chunk, std::uint64_t index) {
  if (lane.of == 1) {
    for (Sink* s : lane.sinks) s->consume(chunk);
  } else if (index % lane.of == lane.share) {
    lane.sinks[0]->consume_in_lane(lane.share, chunk);
  }
}

void SinksBeside::stop() {
  ending_.store(true, std::memory_order_release);
  for (const auto& lane : lanes_) {
    if (lane->thread.joinable()) lane->thread.join();
  }
}

void SinksBeside::end() {
  stop();
  for (const auto& lane : lanes_) {
    if (lane->error) std::rethrow_exception(lane->error);
  }
  for (const auto& lane : lanes_) {
    if (lane->share != 0) continue;
    for (Sink* s : lane->sinks) s->end();
  }
}

bool SinksBeside::reads_samples() const {
  return std::any_of(lanes_.begin(), lanes_.end(), [](const auto& lane) {
    return std::any_of(lane->sinks.begin(), lane->sinks.end(),
                       [](const Sink* s) { return s->reads_samples(); });
  });
}

}  // namespace vsi::bench
