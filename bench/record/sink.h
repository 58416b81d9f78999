// The recording seam. An engine pushes one Sample per step (the signals of
// bench/signals) into a Recorder;
// the Recorder batches samples into fixed-size Chunks (column-wise) and
// hands each full chunk to every Sink: CSV writer, metrics, progress,
// reports. Memory stays flat whatever the run length: one chunk is all
// that is ever held, and a sink that needs history keeps its own bounded
// summary (a decimated trace, a ring buffer of one cycle, ...).
//
// Life of a run, as the Recorder drives it:
//   begin(info)        once, before the first step; open files here so a
//                      bad path fails before any work
//   consume(chunk)     for every chunk of steps, in time order
//   end()              after the last step; the metrics compute figures here
//   commit(figures)    only if the whole run succeeded; files are written
//                      out and renamed into place here. A sink destroyed
//                      without commit leaves nothing behind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/figures/figures.h"
#include "bench/signals/signals.h"

namespace vsi::bench {

struct Scenario;

inline constexpr std::size_t kChunkSteps = 1024;
// Columns are padded apart by two cache lines: at a stride of exactly 8 KiB
// the twelve rows of one step would all fall into the same L1 set.
inline constexpr std::size_t kColumnStride = kChunkSteps + 16;

struct Chunk {
  std::uint64_t first_step = 0;  // step index of row 0
  std::size_t size = 0;          // rows in use
  alignas(64) double col[kColumnCount][kColumnStride];

  const double* operator[](Column c) const { return col[c]; }
};

// The rows of chunk `c` on the grid of every `every`-th step from step 0 (a waveform file's
// decimation, every >= 1): the first, as an index into the chunk, and how many (none when the
// grid misses the chunk).
struct GridRows {
  std::size_t first = 0, count = 0;
};
inline GridRows grid_rows(const Chunk& c, std::uint64_t every) {
  const std::uint64_t rem = c.first_step % every;
  const std::uint64_t first = rem == 0 ? 0 : every - rem;
  if (first >= c.size) return {};
  return {static_cast<std::size_t>(first),
          static_cast<std::size_t>((c.size - first + every - 1) / every)};
}

struct RunInfo {
  const Scenario* scenario = nullptr;
  std::uint64_t steps = 0;  // steps the run will make
  std::string engine;       // engine name
  std::string library;      // block library path
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void begin(const RunInfo& /*info*/) {}
  virtual void consume(const Chunk& chunk) = 0;
  virtual void end() {}
  virtual void commit(const Figures& /*figures*/) {}
  // Whether consume() reads the samples; a run in a supervised child hands
  // the samples to this process only when some sink does.
  virtual bool reads_samples() const { return true; }
  // How many lanes beside the loop (bench/record/beside.h) may work for this sink side by
  // side: with n, lane k takes chunks k, k + n, k + 2n, ... through consume_in_lane(k, chunk),
  // and the sink keeps what it makes in run order. One: every chunk through consume().
  virtual std::size_t lanes() const { return 1; }
  virtual void consume_in_lane(std::size_t /*lane*/, const Chunk& chunk) { consume(chunk); }
};

// Where a recorder fills its chunks when they are not its own: slots of a ring in memory that
// another process reads, say. A recorder with a supply hands each full chunk to its sinks and
// then asks for the next one to fill; it never writes to a chunk it has handed on.
class ChunkSupply {
 public:
  virtual ~ChunkSupply() = default;
  // The chunk to fill next (its header is set by the recorder).
  virtual Chunk& next_chunk() = 0;
};

// Batches samples for the sinks. push() is inline and cheap; a sink is
// called once per kChunkSteps steps.
class Recorder {
 public:
  explicit Recorder(std::vector<Sink*> sinks, ChunkSupply* supply = nullptr)
      : sinks_(std::move(sinks)), supply_(supply) {}
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void begin(const RunInfo& info) {
    if (supply_ != nullptr) chunk_ = &supply_->next_chunk();
    chunk_->first_step = 0;
    chunk_->size = 0;
    for (Sink* s : sinks_) s->begin(info);
  }

  void push(const Sample& s) {
    Chunk& k = *chunk_;
    const std::size_t i = k.size;
    for (std::size_t c = 0; c < kColumnCount; ++c) k.col[c][i] = s.v[c];
    if (++k.size == kChunkSteps) flush();
  }

  // The same as push(), filled in place: set every column of the next row
  // with put(), then push_row(). Spares the copy of a Sample per step.
  void put(Column c, double v) { chunk_->col[c][chunk_->size] = v; }
  void push_row() {
    if (++chunk_->size == kChunkSteps) flush();
  }

  // The same for a loop that writes whole rows in place: the chunk being
  // filled (its rows from size() on are free), then push_rows(n) for the n
  // rows written, at most the room left.
  Chunk& filling() { return *chunk_; }
  std::size_t room() const { return kChunkSteps - chunk_->size; }
  void push_rows(std::size_t n) {
    chunk_->size += n;
    if (chunk_->size == kChunkSteps) flush();
  }

  // Takes a whole chunk recorded elsewhere (by a recorder in a supervised child) as if its
  // samples had been pushed here one by one; at a chunk boundary it goes to the sinks as it is.
  void push_chunk(const Chunk& c) {
    if (chunk_->size == 0 && c.first_step == chunk_->first_step) {
      for (Sink* s : sinks_) s->consume(c);
      chunk_->first_step += c.size;
      return;
    }
    Sample s;
    for (std::size_t i = 0; i < c.size; ++i) {
      for (std::size_t col = 0; col < kColumnCount; ++col) s.v[col] = c.col[col][i];
      push(s);
    }
  }

  // Hands the samples pushed so far to the sinks (and, with a supply, moves on to its next
  // chunk: the one handed on is not touched again).
  void flush() { hand_on(true); }

  // Flushes the last samples and ends the run for every sink.
  void end() {
    hand_on(false);
    for (Sink* s : sinks_) s->end();
  }

  void commit(const Figures& figures) {
    for (Sink* s : sinks_) s->commit(figures);
  }

  std::uint64_t steps_pushed() const { return chunk_->first_step + chunk_->size; }

 private:
  // The chunk so far to the sinks; then, if `more` samples may follow, the next one to fill.
  void hand_on(bool more) {
    if (chunk_->size == 0) return;
    const std::uint64_t next = chunk_->first_step + chunk_->size;
    for (Sink* s : sinks_) s->consume(*chunk_);
    if (supply_ != nullptr) {
      if (!more) {
        // Nothing more is filled: steps_pushed() counts from a chunk of this recorder's own.
        chunk_ = &own_;
      } else {
        chunk_ = &supply_->next_chunk();
      }
    }
    chunk_->first_step = next;
    chunk_->size = 0;
  }

  std::vector<Sink*> sinks_;
  ChunkSupply* supply_;
  Chunk own_;
  Chunk* chunk_ = &own_;  // the chunk being filled: own_, or one of the supply's
};

}  // namespace vsi::bench
