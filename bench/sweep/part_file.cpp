/*
 * Writes and reads the rows file of one shard: a header line that carries the whole sweep, then
 * one JSON line per run. PartReader rebuilds the sweep from the header and checks every row
 * against it, in the order the caller asks for. RowsJournal uses that reader to keep the good
 * start of an existing file, cuts off the rest and appends new rows in batches. merge_parts()
 * checks every part in full first and then returns results whose rows are read from the files
 * again on each visit. Shard k of N holds the runs k, k + N, k + 2N and so on; all of the code
 * relies on this.
 */
#include "bench/sweep/part_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include "bench/files/input_file.h"
#include "bench/sweep/plan.h"
#include "bench/text/json_text.h"

namespace vsi::bench::sweep {
namespace {

using Json = nlohmann::json;

// The format's version: JSON lines (version 1 was one JSON document).
constexpr int kPartFormat = 2;
// The longest header line: the sweep file and the base scenario (1 MiB each at most) and the
// sweep as resolved (every axis value) fit many times over.
constexpr std::size_t kMaxHeaderBytes = std::size_t{64} << 20;
// The longest row line: 1001 windows of 8 figures and a long message fit many times over.
constexpr std::size_t kMaxRowBytes = std::size_t{4} << 20;
// How deep a rows file's JSON may nest (a header needs 5 levels, a row 3).
constexpr std::size_t kMaxNesting = 16;
// Rows written together at most; and how long the first of them waits at most, ms (a sweep
// killed outright loses no more).
constexpr std::uint64_t kFlushRows = 64;
// The age is looked at only when a row is appended, so the last rows wait for the next append(),
// sync() or the destructor.
constexpr std::int64_t kFlushMs = 50;

// Lines of a file, each at most a given length, read in blocks.
class LineReader {
 public:
  LineReader(const std::string& path) : in_(path, "part") {}
  // The next line, without its newline: false at the end of the file. `torn` says the last
  // line had no newline. A line longer than `max` is refused before it is held whole.
  bool next(std::string& line, std::size_t max, bool& torn, const std::string& what) {
    // The line is gathered over as many blocks as it spans. For a file holding "a", a newline and
    // "b", the calls give "a", then "b" with `torn` set, then false.
    line.clear();
    torn = false;
    for (;;) {
      if (pos_ == len_) {
        len_ = static_cast<std::size_t>(in_.rdbuf()->sgetn(block_, sizeof block_));
        pos_ = 0;
        // The end of the file with text in hand is a torn line and still returned as one; with
        // nothing in hand it is the plain end.
        if (len_ == 0) {
          torn = !line.empty();
          return torn;
        }
      }
      const char* start = block_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      const std::size_t n = nl != nullptr
                                ? static_cast<std::size_t>(static_cast<const char*>(nl) - start)
                                : len_ - pos_;
      // Tested before the append, so the line never holds more than `max` bytes, however long the
      // line in the file is.
      if (line.size() + n > max) {
        throw SweepError(fmt::format("{} is longer than {} bytes", what, max));
      }
      line.append(start, n);
      pos_ += n;
      // Counts what was handed out, not what was read ahead into the block, so that bytes() is an
      // exact offset in the file.
      bytes_ += n;
      if (nl != nullptr) {
        ++pos_;
        ++bytes_;
        return true;
      }
    }
  }
  // After a line that is not torn, the offset just behind its newline.
  std::uint64_t bytes() const { return bytes_; }

 private:
  files::InputStream in_;
  char block_[1 << 16];
  std::size_t pos_ = 0, len_ = 0;
  std::uint64_t bytes_ = 0;
};

// Parses one line of a rows file: nesting bounded while parsing, every failure named by
// `where` and the key it was at.
Json parse_line(const std::string& line, const std::string& where) {
  // The last key the parser met; the handlers below name it, since the library's own text does not
  // say which field was at fault.
  std::string key;
  const Json::parser_callback_t bound = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Thrown from inside the parser, so a deeply nested line is given up at once and not first
    // built whole. SweepError passes the handlers below, which take only the library's exceptions.
    if (static_cast<std::size_t>(depth) > kMaxNesting) {
      throw SweepError(fmt::format("{}: nested deeper than {} levels", where, kMaxNesting));
    }
    if (event == Json::parse_event_t::key) key = parsed.get<std::string>();
    return true;
  };
  try {
    // A number such as 1e999 raises out_of_range. That type derives from Json::exception, so its
    // handler has to come first.
    return Json::parse(line, bound);
  } catch (const Json::out_of_range&) {
    throw SweepError(fmt::format("{}: the number at key '{}' is out of range", where, key));
  } catch (const Json::exception& e) {
    // The library's text after its "[json.exception.…] " tag.
    std::string why = e.what();
    if (const auto tag = why.find("] "); tag != std::string::npos) why.erase(0, tag + 2);
    throw SweepError(fmt::format("{} is not valid JSON{}: {}", where,
                                 key.empty() ? "" : " after key '" + key + "'", why));
  }
}

template <class T>
T field(const Json& doc, const char* key, const std::string& where) {
  try {
    // at() throws for a missing key and get() for a wrong type; both are Json::exception, hence
    // the one message for the two.
    return doc.at(key).get<T>();
  } catch (const Json::exception&) {
    throw SweepError(
        fmt::format("{}: the header's '{}' is missing or of the wrong type", where, key));
  }
}

// The same value, bit for bit (NaN equal to NaN).
bool same_value(double a, double b) {
  // NaN needs a test of its own because NaN == NaN is false, and a swept NaN would otherwise never
  // match.
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

}  // namespace

// Each field written here, apart from the version, is read back by check_header(), so the two must
// change together. The JSON must stay on one line, since the reader takes the first newline as the
// header's end.
std::string part_header(const Results& r, std::uint64_t shard, std::uint64_t shards) {
  const Json doc = {{"vsibench_sweep_part", kPartFormat},
                    {"fingerprint", r.fingerprint},
                    {"shard", shard},
                    {"shards", shards},
                    {"runs", r.resolved.at("runs")},
                    {"sweep", r.resolved},
                    {"engine", r.engine},
                    {"library", r.library},
                    {"block_digest", r.block_digest},
                    {"engine_digest", r.engine_digest},
                    {"sweep_source", r.sweep_source},
                    {"sweep_file", r.sweep_text},
                    {"base_scenario", r.scenario_text},
                    {"require", r.requires_},
                    {"swept", r.swept},
                    {"members", r.members},
                    {"samples", r.samples}};
  return json_text(doc) + "\n";
}

std::string row_line(const RunResult& row) {
  return json_text(exact_row_json(row)) + "\n";
}

// The same bytes as a finished journal, built whole in memory.
std::string part_text(const Results& r, std::uint64_t shard, std::uint64_t shards) {
  std::string out = part_header(r, shard, shards);
  r.for_each_row([&out](const RunResult& row) { out += row_line(row); });
  return out;
}

// ---- reading ----

struct PartReader::State {
  std::string path;
  LineReader lines;
  Results meta;
  std::optional<SweepFile> sweep;  // rebuilt from the header's texts
  std::vector<SweptColumn> swept;
  std::uint64_t shard = 0, shards = 1, expected = 0, read = 0, line_no = 1;
  // The length of the file up to the end of the last accepted line, header included.
  std::uint64_t good = 0;
  std::string line;
  explicit State(const std::string& p) : path(p), lines(p) {}
};

namespace {

// Checks the header against the sweep it carries: the sweep is rebuilt from its texts, and
// every count and the fingerprint must be that sweep's.
void check_header(const Json& doc, Results& meta, std::optional<SweepFile>& sw,
                  std::uint64_t& shard, std::uint64_t& shards, const std::string& where) {
  if (!doc.is_object() || !doc.contains("vsibench_sweep_part")) {
    throw SweepError(fmt::format("{} is not a part of a vsibench sweep", where));
  }
  // The version is tested before any other field, so a part in another format gets this message
  // and not one about a missing key.
  if (doc.at("vsibench_sweep_part") != kPartFormat) {
    throw SweepError(
        fmt::format("{} is a part in another format (vsibench_sweep_part {}); this "
                    "vsibench reads {}: run its shard again",
                    where, json_text(doc.at("vsibench_sweep_part")), kPartFormat));
  }
  meta.fingerprint = field<std::string>(doc, "fingerprint", where);
  meta.engine = field<std::string>(doc, "engine", where);
  meta.library = field<std::string>(doc, "library", where);
  meta.block_digest = field<std::string>(doc, "block_digest", where);
  // A part of an engine without settings of its own may have been written without it.
  if (doc.contains("engine_digest"))
    meta.engine_digest = field<std::string>(doc, "engine_digest", where);
  meta.sweep_source = field<std::string>(doc, "sweep_source", where);
  meta.sweep_text = field<std::string>(doc, "sweep_file", where);
  meta.scenario_text = field<std::string>(doc, "base_scenario", where);
  if (doc.contains("require"))
    meta.requires_ = field<std::vector<std::string>>(doc, "require", where);
  meta.swept = field<std::vector<std::string>>(doc, "swept", where);
  meta.members = field<std::uint64_t>(doc, "members", where);
  meta.samples = field<std::uint64_t>(doc, "samples", where);
  shard = field<std::uint64_t>(doc, "shard", where);
  shards = field<std::uint64_t>(doc, "shards", where);
  const auto runs = field<std::uint64_t>(doc, "runs", where);
  if (!doc.contains("sweep")) throw SweepError(where + ": the header's 'sweep' is missing");
  meta.resolved = doc.at("sweep");

  try {
    // The sweep comes from the texts the part carries, not from files on disk, so a part can be
    // checked on a machine that has neither.
    sw.emplace(parse_sweep(meta.sweep_text, meta.sweep_source, &meta.scenario_text));
    // The required limits are not in the sweep's text but in the header, so they are added before
    // the rebuilt sweep is compared.
    require_limits(*sw, meta.requires_);
  } catch (const BadInput& e) {
    throw SweepError(
        fmt::format("{}: the sweep file it carries is not a valid sweep: {}", where, e.what()));
  }
  const SweepFile& s = *sw;
  auto mismatch = [&](const char* key, const std::string& has, const std::string& is) {
    return SweepError(fmt::format("{}: the header's '{}' is {}, but the sweep it carries has {}",
                                  where, key, has, is));
  };
  if (runs != s.runs()) throw mismatch("runs", std::to_string(runs), std::to_string(s.runs()));
  if (meta.members != s.ensemble.members) {
    throw mismatch("members", std::to_string(meta.members), std::to_string(s.ensemble.members));
  }
  if (meta.samples != s.samples()) {
    throw mismatch("samples", std::to_string(meta.samples), std::to_string(s.samples()));
  }
  // The order of the columns counts as well, because a row's swept values are matched to them by
  // position.
  std::vector<std::string> keys;
  for (const SweptColumn& c : swept_columns(s)) keys.push_back(c.key);
  if (meta.swept != keys)
    throw mismatch("swept", json_text(Json(meta.swept)), json_text(Json(keys)));
  Json resolved = resolved_json(s);
  Json carried = meta.resolved;
  // "base_source" is taken out on both sides, so a difference there alone does not refuse the
  // part. Erasing a key from something that is not an object would throw; such a value simply
  // fails the comparison below.
  if (carried.is_object()) carried.erase("base_source");
  resolved.erase("base_source");
  if (carried != resolved) {
    throw SweepError(
        fmt::format("{}: the header's 'sweep' is not the sweep file it carries", where));
  }
  // Computed from the header's own values, so a header in which the engine, the block's digest or
  // the fingerprint was altered alone is refused.
  if (fingerprint(meta.resolved, meta.engine, meta.block_digest, meta.engine_digest) !=
      meta.fingerprint) {
    throw SweepError(
        fmt::format("{}: the header's 'fingerprint' {} is not that of its sweep, engine and block",
                    where, meta.fingerprint));
  }
  // Shards are numbered from 0. No more shards than runs means that each holds at least one run,
  // and `shards` is known not to be 0 before the constructor divides by it.
  if (shards == 0 || shard >= shards || shards > s.runs()) {
    throw SweepError(
        fmt::format("{}: shard {} of {} in a sweep of {} runs", where, shard, shards, s.runs()));
  }
}

}  // namespace

// Reads and checks the header only; the rows are checked one by one in next(). Throws SweepError
// when the file is empty or its header does not hold.
PartReader::PartReader(const std::string& path) : s_(std::make_unique<State>(path)) {
  State& st = *s_;
  const std::string where = fmt::format("part '{}'", path);
  bool torn = false;
  if (!st.lines.next(st.line, kMaxHeaderBytes, torn, where + ": its header line")) {
    throw SweepError(fmt::format("{} is empty, not a part of a vsibench sweep", where));
  }
  const Json doc = parse_line(st.line, where + " line 1");
  check_header(doc, st.meta, st.sweep, st.shard, st.shards, where);
  // A header cut in its middle already fails as JSON; this catches one that is complete but lacks
  // its newline, after which no row could be appended.
  if (torn) throw SweepError(fmt::format("{} ends in its header line, cut short", where));
  // The header may take many megabytes and the rows are far shorter, so its memory is given back;
  // a merge holds many readers at once.
  st.line.clear();
  st.line.shrink_to_fit();
  st.swept = swept_columns(*st.sweep);
  // How many of the numbers shard, shard + shards, ... lie below the run count. With 10 runs in 4
  // shards, shard 1 has (10 - 1 + 3) / 4 = 3 (runs 1, 5, 9) and shard 3 has (10 - 3 + 3) / 4 = 2
  // (runs 3, 7).
  st.expected = (st.sweep->runs() - st.shard + st.shards - 1) / st.shards;
  // The header counts as good, so good_bytes() is above 0 for every reader that was built.
  st.good = st.lines.bytes();
}

PartReader::~PartReader() = default;

const std::string& PartReader::path() const {
  return s_->path;
}
const Results& PartReader::meta() const {
  return s_->meta;
}
std::uint64_t PartReader::shard() const {
  return s_->shard;
}
std::uint64_t PartReader::shards() const {
  return s_->shards;
}
std::uint64_t PartReader::expected() const {
  return s_->expected;
}
std::uint64_t PartReader::read() const {
  return s_->read;
}
std::uint64_t PartReader::good_bytes() const {
  return s_->good;
}

// Frees the large fields of the header. next() works from the rebuilt sweep and the counts, so
// reading goes on; meta() keeps its short fields, such as the fingerprint.
void PartReader::drop_meta() {
  Results& m = s_->meta;
  m.sweep_text = std::string();
  m.scenario_text = std::string();
  m.resolved = Json();
}

// Reads the next row and requires it to be run `run`, which the caller steps by shards() from
// shard(). False means only that the file has ended: whether all rows were there is for the caller
// to see from read() and expected(). When it throws, `row` may already hold the refused row.
bool PartReader::next(RunResult& row, std::uint64_t run, bool torn_tail_ends) {
  State& st = *s_;
  ++st.line_no;
  const std::string where = fmt::format("part '{}' line {}", st.path, st.line_no);
  bool torn = false;
  if (!st.lines.next(st.line, kMaxRowBytes, torn, where)) return false;
  if (torn) {
    // With `torn_tail_ends`, a last line without its newline counts as not written: it is neither
    // parsed nor added to good_bytes().
    if (torn_tail_ends) return false;
    throw SweepError(where + ": the last row is cut short (no newline)");
  }
  if (st.read >= st.expected) {
    throw SweepError(fmt::format("{}: more rows than the {} runs of shard {} of {}", where,
                                 st.expected, st.shard, st.shards));
  }
  const Json j = parse_line(st.line, where);
  try {
    row = exact_row(j, where);
  } catch (const Json::exception&) {
    throw SweepError(where + ": a row's field is missing or of the wrong type");
  }
  if (row.run != run) {
    throw SweepError(fmt::format("{}: run {} where shard {} of {} has run {}", where, row.run,
                                 st.shard, st.shards, run));
  }
  // The swept values are those of the run, as the sweep the part carries makes them.
  const Scenario sc = run_scenario(*st.sweep, run);
  // The sizes are compared first, and the loop stops at the first difference, so it never indexes
  // past a row with too few values.
  bool same = row.swept.size() == st.swept.size();
  for (std::size_t i = 0; same && i < st.swept.size(); ++i) {
    same = same_value(row.swept[i], st.swept[i].number.get(sc));
  }
  if (!same) {
    throw SweepError(
        fmt::format("{}: run {} has swept values that are not its run's in the sweep "
                    "the part carries",
                    where, run));
  }
  // Both move only after every check has passed, so good_bytes() never includes a refused row.
  ++st.read;
  st.good = st.lines.bytes();
  return true;
}

// ---- writing ----

RowsJournal::RowsJournal(const std::string& path, const Results& meta, std::uint64_t shard,
                         std::uint64_t shards, std::uint64_t runs)
    : path_(path) {
  // Made before the file is touched, so a failure here leaves an existing file as it was.
  const std::string header = part_header(meta, shard, shards);
  std::uint64_t keep_bytes = 0;
  if (files::file_id(path)) {
    // Built outside the try below: an existing file that is empty or has a bad header stops the
    // journal with an error and is not overwritten.
    PartReader old(path);
    // The fingerprint alone is not enough, since all shards of one sweep share it.
    if (old.meta().fingerprint != meta.fingerprint || old.shard() != shard ||
        old.shards() != shards) {
      throw SweepError(fmt::format(
          "'{}' holds the runs of another sweep (shard {} of {}, fingerprint {}; this is shard {} "
          "of {}, fingerprint {}): remove it to start this sweep afresh",
          path, old.shard(), old.shards(), old.meta().fingerprint, shard, shards,
          meta.fingerprint));
    }
    // The run numbers this shard must hold, in order; `runs` must not exceed their count, as kept_
    // indexes the list.
    const std::vector<std::uint64_t> list =
        shard_runs(meta.resolved.at("runs").get<std::uint64_t>(), shard, shards);
    RunResult row;
    try {
      // Kept rows go into layout_ just as append() adds new ones, so it covers the whole file
      // after a restart. With 5 rows in the file and the fourth damaged, kept_ ends at 3 and the
      // fifth is dropped too, because rows must follow each other without a gap.
      while (kept_ < runs && old.next(row, list[kept_], /*torn_tail_ends=*/true)) {
        layout_.add(row);
        kept_failed_ += row.failed ? 1 : 0;
        ++kept_;
      }
    } catch (const SweepError&) {
      // A row that is not right ends what is kept: the runs from there are made again.
    }
    keep_bytes = old.good_bytes();
  }
  // Opened without O_TRUNC, which would wipe the rows just kept.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw RunFailed(fmt::format("cannot write '{}': {}", path, std::strerror(errno)));
  }
  // Cuts off a torn or refused tail, then moves to the end; without the move the first write would
  // start at offset 0, over the header.
  if (::ftruncate(fd_, static_cast<off_t>(keep_bytes)) != 0 || ::lseek(fd_, 0, SEEK_END) < 0) {
    throw RunFailed(fmt::format("cannot write '{}': {}", path, std::strerror(errno)));
  }
  // Only a new file gets here with 0, since an accepted one keeps at least its header. The header
  // is written at once and does not wait for the first rows.
  if (keep_bytes == 0) {
    waiting_ = header;
    write_waiting();
  }
}

RowsJournal::~RowsJournal() {
  if (fd_ >= 0) {
    write_waiting();
    ::close(fd_);
  }
}

void RowsJournal::write_waiting() {
  // write() may take only part of the bytes, so `done` marks where the next call goes on; a call
  // interrupted by a signal is repeated.
  for (std::size_t done = 0; done < waiting_.size();) {
    const ssize_t w = ::write(fd_, waiting_.data() + done, waiting_.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // Emptied before the throw, so that the destructor's call finds nothing to write and does
      // not try the same bytes again.
      waiting_.clear();
      throw RunFailed(fmt::format("cannot write '{}': {}", path_, std::strerror(errno)));
    }
    done += static_cast<std::size_t>(w);
  }
  waiting_.clear();
  waiting_rows_ = 0;
}

void RowsJournal::append(const RunResult& row) {
  layout_.add(row);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  // The age is that of the oldest waiting row. With rows at 0, 20 and 55 ms, the third finds 55 -
  // 0 >= 50 and all three are written together. The steady clock keeps a change of the system time
  // from upsetting this.
  if (waiting_rows_ == 0) oldest_ms_ = now_ms;
  waiting_ += row_line(row);
  ++waiting_rows_;
  if (waiting_rows_ >= kFlushRows || now_ms - oldest_ms_ >= kFlushMs) write_waiting();
}

void RowsJournal::sync() {
  // The waiting rows go first, since fsync() covers only what has been handed to the system.
  write_waiting();
  if (::fsync(fd_) != 0) {
    throw RunFailed(fmt::format("cannot write '{}': {}", path_, std::strerror(errno)));
  }
}

// ---- results from rows files ----

namespace {

// The part files a path stands for: the file itself, or the part files in a folder.
std::vector<std::string> part_files(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw SweepError(fmt::format("'{}': no such part file or folder", path));
  }
  // A file given by name is taken whatever it is called; the name pattern applies only inside a
  // folder.
  if (!S_ISDIR(st.st_mode)) return {path};
  std::vector<std::string> files;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) throw SweepError(fmt::format("cannot read the folder '{}'", path));
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("part-", 0) == 0 && name.size() > 5 &&
        name.compare(name.size() - 5, 5, ".json") == 0) {
      files.push_back(path + "/" + name);
    }
  }
  ::closedir(d);
  // readdir() has no fixed order; sorting makes the first part, and so the messages, the same each
  // time. The order is that of text, with part-10-of-12.json before part-2-of-12.json, which does
  // no harm because the merge goes by the shard in the header.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    throw SweepError(fmt::format("the folder '{}' holds no part file (part-K-of-N.json)", path));
  }
  return files;
}

// Room for `n` more open files: the soft limit raised towards the hard one.
void make_room_for_files(std::size_t n, const std::string& what) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  // The 64 leave room for files the process has open besides the parts: 300 parts ask for 364.
  const rlim_t want = static_cast<rlim_t>(n) + 64;
  if (lim.rlim_cur >= want) return;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want) {
    throw SweepError(
        fmt::format("{}: {} parts are more than the {} files this process may open "
                    "at once (ulimit -n); merge fewer, larger shards",
                    what, n, lim.rlim_max));
  }
  lim.rlim_cur = want;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace

// The path is held by value and each call opens the file anew, so the rows can be visited more
// than once. The count is checked after the last row, so a visitor has already seen the rows of a
// short file when this throws.
std::function<void(const RowVisit&)> rows_file_stream(const std::string& path) {
  return [path](const RowVisit& visit) {
    PartReader reader(path);
    RunResult row;
    for (std::uint64_t run = reader.shard(); reader.next(row, run); run += reader.shards()) {
      visit(row);
    }
    if (reader.read() != reader.expected()) {
      throw SweepError(fmt::format("part '{}' holds {} of the {} runs of shard {} of {}", path,
                                   reader.read(), reader.expected(), reader.shard(),
                                   reader.shards()));
    }
  };
}

// Files may come in any order; `layout`, if given, gets the rows part by part and not in run
// order, and is partly filled when a later part is refused.
Results merge_parts(const std::vector<std::string>& paths, FigureLayout* layout) {
  std::vector<std::string> files;
  for (const std::string& p : paths) {
    for (const std::string& f : part_files(p)) files.push_back(f);
  }
  if (files.empty()) throw SweepError("no parts to merge");

  // Each part checked whole, one at a time; the first one's description is the sweep's.
  std::optional<Results> meta;
  std::string first_path;
  std::uint64_t shards = 0;
  std::map<std::uint64_t, std::string> by_shard;  // shard → its file
  for (const std::string& f : files) {
    PartReader part(f);
    if (!meta) {
      // Copied, because the reader goes at the end of this round.
      meta = part.meta();
      first_path = f;
      shards = part.shards();
    } else if (part.meta().fingerprint != meta->fingerprint) {
      throw SweepError(fmt::format(
          "'{}' and '{}' are parts of different sweeps (fingerprints {} and {}); merge the "
          "parts of one sweep file run with one engine and block",
          first_path, f, meta->fingerprint, part.meta().fingerprint));
    } else if (part.shards() != shards) {
      throw SweepError(fmt::format("'{}' is shard {} of {}, but '{}' is one of {}", f, part.shard(),
                                   part.shards(), first_path, shards));
    }
    if (const auto it = by_shard.find(part.shard()); it != by_shard.end()) {
      throw SweepError(fmt::format("shard {} of {} is given twice: '{}' and '{}'", part.shard(),
                                   shards, it->second, f));
    }
    RunResult row;
    for (std::uint64_t run = part.shard(); part.next(row, run); run += shards) {
      if (layout != nullptr) layout->add(row);
    }
    if (part.read() != part.expected()) {
      throw SweepError(fmt::format("'{}' holds {} runs; shard {} of {} has {}", f, part.read(),
                                   part.shard(), shards, part.expected()));
    }
    by_shard[part.shard()] = f;
  }
  // Every shard number is below `shards` and none is there twice, so equal sizes mean that none is
  // missing.
  if (by_shard.size() != shards) {
    std::string missing;
    for (std::uint64_t k = 0; k < shards; ++k) {
      if (by_shard.count(k) == 0) missing += (missing.empty() ? "" : ", ") + std::to_string(k);
    }
    throw SweepError(
        fmt::format("shards missing: {} (of {}); every shard's part is needed", missing, shards));
  }

  Results r = std::move(*meta);
  r.row_count = r.resolved.at("runs").get<std::uint64_t>();
  std::vector<std::string> ordered;
  // The map is sorted by shard and complete, so position k in the list is shard k, as the stream
  // needs.
  for (const auto& [k, f] : by_shard) ordered.push_back(f);
  // Done here, so that too many parts fail the merge itself and not the first visit of its rows.
  make_room_for_files(ordered.size(), "sweep-merge");
  // Run r is row r div N of shard r mod N: the parts read side by side, a row of each in turn.
  r.stream = [ordered, total = r.row_count](const RowVisit& visit) {
    std::vector<std::unique_ptr<PartReader>> parts;
    for (const std::string& f : ordered) {
      parts.push_back(std::make_unique<PartReader>(f));
      // Otherwise every open part would keep its own copy of the sweep's texts.
      parts.back()->drop_meta();
    }
    RunResult row;
    for (std::uint64_t run = 0; run < total; ++run) {
      // With 4 parts, run 9 comes from part 1, as its row 9 div 4 = 2 counted from 0. Going
      // through the runs in order takes each part's rows in file order, so no reader has to seek.
      PartReader& part = *parts[run % parts.size()];
      // The first pass found every row, so an early end here means that the file is no longer the
      // one checked.
      if (!part.next(row, run)) {
        throw SweepError(fmt::format("part '{}' changed while it was merged", part.path()));
      }
      visit(row);
    }
  };
  return r;
}

}  // namespace vsi::bench::sweep
