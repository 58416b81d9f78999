// Sinks that read a run's chunks on other cores while its loop goes on.
//
// The recorder fills the slots of a small ring in place (this is its ChunkSupply); each lane,
// a group of sinks with a thread of its own, takes the chunks in run order, and a slot is
// filled again only once every lane is done with it. The sinks see exactly the chunks, in
// exactly the order, they would see on the loop's thread, so what they compute is the same to
// the bit.
//
// Both sides wait by spinning on an atomic counter, never by sleeping: a thread woken from
// another core takes about 29 µs to run again, the loop's work on three chunks. A wait that
// goes on for long yields the core now and then. Where the process may not use a processor for
// each lane besides the loop's (taskset), the lanes' work is done on the loop's thread.
//
// begin() and end() of every sink run on the caller's thread, in the groups' order: a file that
// cannot be opened fails the run before any lane starts; what a sink threw on its lane is
// thrown again by end().
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "bench/record/sink.h"

namespace vsi::bench {

class SinksBeside final : public Sink, public ChunkSupply {
 public:
  // One lane for each group, its sinks called in the group's order; a group of one sink
  // with more than one lane (Sink::lanes()) gets that many, each taking its share of chunks.
  explicit SinksBeside(const std::vector<std::vector<Sink*>>& groups);
  ~SinksBeside() override;  // stops the lanes (a run that threw) without ending the sinks
  SinksBeside(const SinksBeside&) = delete;
  SinksBeside& operator=(const SinksBeside&) = delete;

  void begin(const RunInfo& info) override;
  Chunk& next_chunk() override;
  void consume(const Chunk& chunk) override;
  void end() override;
  bool reads_samples() const override;

  // Slots in the ring: a lane may lag the loop by this many chunks minus one.
  static constexpr std::uint64_t kSlots = 4;

 private:
  struct Lane {
    std::vector<Sink*> sinks;
    std::uint64_t share = 0;  // with `of` > 1: takes the chunks k with k % of == share
    std::uint64_t of = 1;
    alignas(64) std::atomic<std::uint64_t> done{0};  // chunks this lane has finished
    std::exception_ptr error;                        // the first thing a sink threw
    std::thread thread;
  };
  void take(Lane& lane);
  static void work(Lane& lane, const Chunk& chunk, std::uint64_t index);
  void stop();

  std::unique_ptr<Chunk[]> slots_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::uint64_t handed_out_ = 0;                         // chunks given to the recorder to fill
  alignas(64) std::atomic<std::uint64_t> published_{0};  // chunks filled, for the lanes
  std::atomic<bool> ending_{false};
  bool inline_ = false;  // too few processors: the lanes' work is done on the loop's thread
};

}  // namespace vsi::bench
