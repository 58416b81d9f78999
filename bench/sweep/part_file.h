// The rows file of a sweep or of one shard of it: JSON lines, a header line that carries the
// sweep (as resolved, and the sweep file and base scenario it was resolved from), then one row
// a line with every number kept exactly, in run order.
//
//   part-K-of-N.json          a shard's part: written as DIR/part-K-of-N.json.partial while
//                             its runs go on, renamed into place once it holds every row, so
//                             a part is complete or absent, never half written;
//   results.partial           the rows of an unsharded sweep in progress, removed once the
//                             results are written from it.
// A sweep started again with the same --out continues from the rows its rows file holds.
//
// Rows files are untrusted input (a merge takes them from anywhere): every line's length is
// bounded before it is read, JSON nesting while it is parsed; every refusal names the file,
// the line and the key (bad input, exit 2). Each file is checked against the sweep it
// carries, rebuilt from the texts in its header: the counts and the fingerprint in the header,
// and each row's run and swept values, must be that sweep's.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/sweep/results.h"

namespace vsi::bench::sweep {

// The header line of the rows file of shard K of N of the sweep `r` describes (its rows aside).
std::string part_header(const Results& r, std::uint64_t shard, std::uint64_t shards);
// A row's line.
std::string row_line(const RunResult& row);
// A whole part: the header and the rows of `r`, which are those of shard K of N.
std::string part_text(const Results& r, std::uint64_t shard, std::uint64_t shards);

// A rows file opened for reading: the header checked at once, then the rows one by one.
class PartReader {
 public:
  // Throws SweepError naming the file (or files::InputFileError).
  explicit PartReader(const std::string& path);
  ~PartReader();
  PartReader(const PartReader&) = delete;
  PartReader& operator=(const PartReader&) = delete;

  const std::string& path() const;
  // The sweep's description from the header: everything but the rows.
  const Results& meta() const;
  std::uint64_t shard() const;
  std::uint64_t shards() const;
  // The runs of this shard, in order, and how many of them the file holds so far.
  std::uint64_t expected() const;
  std::uint64_t read() const;
  // The next row, which must be the row of run `run`: false at the end of the file. A last
  // line cut short (no newline: a writer stopped in the middle) ends the file too when
  // `torn_tail_ends` is set, and is bad input otherwise. Throws SweepError naming the file,
  // its line and what is wrong.
  bool next(RunResult& row, std::uint64_t run, bool torn_tail_ends = false);
  // Bytes of the file up to the end of the last row read.
  std::uint64_t good_bytes() const;
  // Gives up the header's texts (the reader of one of many parts keeps only what it needs).
  void drop_meta();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The rows of a sweep in progress (or a shard's part being made), written as they come. Opened
// on the rows file of an earlier invocation of the same sweep and shard that was stopped, it
// keeps the rows that file holds (a last line cut short dropped) and adds to them.
class RowsJournal {
 public:
  // `meta` describes the sweep; `runs` is the shard's run list. Throws SweepError when the
  // file there holds the rows of another sweep or shard (nothing is changed then).
  RowsJournal(const std::string& path, const Results& meta, std::uint64_t shard,
              std::uint64_t shards, std::uint64_t runs);
  ~RowsJournal();
  RowsJournal(const RowsJournal&) = delete;
  RowsJournal& operator=(const RowsJournal&) = delete;

  // Rows kept from before (the first `kept()` runs of the list), and how many of them failed.
  std::uint64_t kept() const { return kept_; }
  std::uint64_t kept_failed() const { return kept_failed_; }
  const FigureLayout& layout() const { return layout_; }
  // The next row, in run order; written when 64 rows are waiting or the oldest has waited
  // 50 ms.
  void append(const RunResult& row);
  // Writes what is waiting and makes it durable.
  void sync();
  const std::string& path() const { return path_; }

 private:
  void write_waiting();
  std::string path_;
  int fd_ = -1;
  std::uint64_t kept_ = 0, kept_failed_ = 0;
  FigureLayout layout_;  // of every row, kept and new
  std::string waiting_;
  std::uint64_t waiting_rows_ = 0;
  std::int64_t oldest_ms_ = 0;
};

// The rows of the complete rows file at `path` (a finished sweep's, a part's), read from it at
// each pass and handed to the visitor in run order.
std::function<void(const RowVisit&)> rows_file_stream(const std::string& path);

// Merges parts (each a path to a part file, or a folder holding part files) into the results
// of the whole sweep, streamed from the parts at each pass. Throws SweepError when they
// belong to different sweeps, do not cover every run exactly once, or one breaks a rule.
// With `layout`, the figure layout and failed count of every row, from the pass that checks
// them (so that the outputs need no pass of their own for it).
Results merge_parts(const std::vector<std::string>& paths, FigureLayout* layout = nullptr);

}  // namespace vsi::bench::sweep
