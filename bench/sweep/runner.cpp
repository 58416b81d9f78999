#include "bench/sweep/runner.h"

#include <fmt/format.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/prediction/prediction.h"
#include "bench/run/run.h"
#include "bench/run/supervised_block.h"
#include "bench/supervise/supervise.h"
#include "bench/sweep/worker_ending.h"
#include "bench/text/json_text.h"

namespace vsi::bench::sweep {

namespace {

// Each chunk of a run's steps as progress, for the worker's supervisor: one store per chunk,
// nothing per step.
class ChunkProgress : public bench::Sink {
 public:
  explicit ChunkProgress(supervise::Progress& p) : p_(p) {}
  void begin(const bench::RunInfo& info) override {
    dt_ = info.scenario->dt;
    p_.beats.fetch_add(1, std::memory_order_relaxed);  // the block is loaded
  }
  void consume(const bench::Chunk& c) override {
    const std::uint64_t next = c.first_step + c.size;
    p_.step.store(next, std::memory_order_relaxed);
    p_.t.store(static_cast<double>(next) * dt_, std::memory_order_relaxed);
    p_.beats.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  supervise::Progress& p_;
  double dt_ = 0.0;
};

}  // namespace

RunResult run_one(const SweepFile& sw, const std::vector<SweptColumn>& swept, std::uint64_t run,
                  const RunnerOptions& opt, supervise::Progress* progress) {
  const bench::Scenario sc = run_scenario(sw, run);
  std::optional<ChunkProgress> beat;
  bench::RunSettings settings = opt.run;
  settings.outputs.clear();
  if (progress != nullptr) {
    beat.emplace(*progress);
    settings.outputs.push_back(&*beat);
  }
  // The warnings are the sweep's base scenario's to show; a row keeps the prediction.
  settings.prediction = bench::predict(sc);
  settings.supervised = false;  // the worker is already supervised, or a thread of the caller
  settings.beside = false;      // the sweep's workers fill the cores
  try {
    return result_of(run, sc, swept, bench::run_bench(sc, settings));
  } catch (const std::exception& e) {
    // A run that cannot finish is a row that says why, not a failed sweep.
    RunResult row = failed_result(run, sc, swept, e.what());
    if (const auto& loop = settings.prediction.loop) set_loop(row, *loop);
    return row;
  }
}

namespace {

// The most workers a sweep runs (--jobs).
constexpr unsigned kMaxWorkers = 1024;
// How far past the first row not yet handed on a worker may start a run: bounds the rows held
// back while an earlier run is still going (a slow or hung one).
constexpr std::uint64_t kMaxRunsAhead = 1 << 16;

// Counters in memory shared with the worker processes.
struct Shared {
  std::atomic<std::uint64_t> next{0};       // index into the run list of the next run to take
  std::atomic<std::uint64_t> handed_on{0};  // rows handed on so far, in list order
  // Per worker slot: 1 + the index of the run its worker is making, 0 between runs.
  std::array<std::atomic<std::uint64_t>, kMaxWorkers> current{};
};

class SharedBlock {
 public:
  SharedBlock() {
    void* mem =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
      throw bench::RunFailed(std::string("cannot share memory: ") + std::strerror(errno));
    }
    shared_ = new (mem) Shared;
  }
  ~SharedBlock() { ::munmap(shared_, sizeof(Shared)); }
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  Shared* operator->() { return shared_; }

 private:
  Shared* shared_ = nullptr;
};

// Rows as they are finished, handed on in list order: a row waits here until every row
// before it has come.
class RowOrder {
 public:
  RowOrder(const RowSink& on_row, Shared& shared) : on_row_(on_row), shared_(shared) {}
  void store(std::size_t i, RunResult row) {
    failed_ += row.failed ? 1 : 0;
    ++finished_;
    if (i != next_) {
      waiting_.emplace(i, std::move(row));
      return;
    }
    hand_on(std::move(row));
    for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_;) {
      hand_on(std::move(it->second));
      it = waiting_.erase(it);
    }
  }
  std::uint64_t finished() const { return finished_; }
  std::uint64_t failed() const { return failed_; }
  std::uint64_t handed_on() const { return next_; }
  // Of the rows handed on, those that failed.
  std::uint64_t failed_handed_on() const { return failed_handed_on_; }

 private:
  void hand_on(RunResult&& row) {
    failed_handed_on_ += row.failed ? 1 : 0;
    if (on_row_) on_row_(std::move(row));
    ++next_;
    shared_.handed_on.store(next_, std::memory_order_release);
  }

  const RowSink& on_row_;
  Shared& shared_;
  std::map<std::size_t, RunResult> waiting_;
  std::size_t next_ = 0;
  std::uint64_t finished_ = 0, failed_ = 0, failed_handed_on_ = 0;
};

// What every kind of worker shares: the sweep, the run list, the shared counters and the rows.
struct SweepWork {
  const SweepFile& sw;
  const std::vector<std::uint64_t>& runs;
  const RunnerOptions& opt;
  std::vector<SweptColumn> swept;
  SharedBlock shared;
  RowOrder rows;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  SweepWork(const SweepFile& s, const std::vector<std::uint64_t>& r, const RunnerOptions& o,
            const RowSink& on_row)
      : sw(s), runs(r), opt(o), swept(swept_columns(s)), rows(on_row, *shared.operator->()) {}

  bool stop_asked() const { return opt.stop != nullptr && opt.stop->load() != 0; }
  double elapsed_s() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Progress progress() const { return {rows.finished(), runs.size(), rows.failed(), elapsed_s()}; }
  RunnerOutcome outcome() const {
    return {rows.handed_on(), rows.failed_handed_on(), rows.handed_on() < runs.size(), elapsed_s()};
  }
};

// The next run a worker takes, or none when the list is done. It waits (beating, so that its
// watch sees it alive) while it would run too far ahead of the rows handed on.
std::optional<std::size_t> take_run(Shared& shared, std::size_t total,
                                    std::atomic<std::uint64_t>* beats) {
  const std::uint64_t i = shared.next.fetch_add(1);
  if (i >= total) return std::nullopt;
  while (i >= shared.handed_on.load(std::memory_order_acquire) + kMaxRunsAhead) {
    if (beats != nullptr) beats->fetch_add(1, std::memory_order_relaxed);
    ::usleep(200);
  }
  return i;
}

// Unsupervised: the workers are threads of this process.
RunnerOutcome run_in_threads(SweepWork& work, unsigned n,
                             const std::function<void(const Progress&)>& progress,
                             std::chrono::milliseconds every) {
  std::mutex m;
  std::condition_variable cv;
  unsigned active = n;
  std::atomic<bool> failing{false};
  std::exception_ptr error;
  auto worker = [&] {
    try {
      while (!failing.load() && !work.stop_asked()) {
        const std::optional<std::size_t> i =
            take_run(*work.shared.operator->(), work.runs.size(), nullptr);
        if (!i) break;
        RunResult row = run_one(work.sw, work.swept, work.runs[*i], work.opt);
        const std::lock_guard<std::mutex> lock(m);
        work.rows.store(*i, std::move(row));
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(m);
      if (!error) error = std::current_exception();
      failing.store(true);
    }
    const std::lock_guard<std::mutex> lock(m);
    --active;
    cv.notify_all();
  };
  std::vector<std::thread> threads;
  for (unsigned k = 0; k < n; ++k) threads.emplace_back(worker);
  for (bool running = true; running;) {
    Progress p;
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait_for(lock, every, [&] { return active == 0; });
      running = active > 0;
      p = work.progress();
    }
    if (progress) progress(p);
  }
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
  return work.outcome();
}

// Supervised: the workers are child processes, watched by this process from this thread
// alone. With no other thread in this process, a child forked at any moment inherits no lock
// another thread held (an allocator's, say), so a dead worker is replaced at once, however
// many others run.
class WorkerPool {
 public:
  WorkerPool(SweepWork& work, unsigned n) : work_(work), slots_(n) {}

  RunnerOutcome run(const std::function<void(const Progress&)>& progress,
                    std::chrono::milliseconds every);

 private:
  struct Slot {
    std::unique_ptr<supervise::Watch> worker;
  };

  void start_worker(unsigned k);
  void worker_main(unsigned k, supervise::Child& child);
  void on_row_message(std::string_view msg);
  void end_worker(unsigned k);
  void stop_all();
  bool runs_left() const {
    return work_.shared->next.load() < work_.runs.size() && !work_.stop_asked();
  }
  unsigned alive() const;
  std::size_t wait_for_children(std::chrono::steady_clock::time_point until);

  SweepWork& work_;
  std::vector<Slot> slots_;
};

unsigned WorkerPool::alive() const {
  unsigned n = 0;
  for (const Slot& s : slots_) n += s.worker ? 1u : 0u;
  return n;
}

// In a worker process: runs taken from the shared counter one after another, each row sent
// back; the slot's `current` holds 1 + the index of the run in progress (0 between runs), the
// worker's progress the chunks of that run.
void WorkerPool::worker_main(unsigned k, supervise::Child& child) {
  std::atomic<std::uint64_t>& current = work_.shared->current[k];
  supervise::Progress& p = child.progress();
  for (;;) {
    const std::optional<std::size_t> i =
        take_run(*work_.shared.operator->(), work_.runs.size(), &p.beats);
    if (!i) return;
    current.store(*i + 1);
    p.step.store(0);
    p.t.store(0.0);
    p.beats.fetch_add(1);
    const RunResult row = run_one(work_.sw, work_.swept, work_.runs[*i], work_.opt, &p);
    child.send(json_text(nlohmann::json{{"i", *i}, {"row", exact_row_json(row)}}));
    current.store(0);
  }
}

void WorkerPool::start_worker(unsigned k) {
  work_.shared->current[k].store(0);
  supervise::Options so;
  so.timeout_s = work_.opt.run.block.timeout_s;
  so.what = "a sweep worker";
  slots_[k].worker = std::make_unique<supervise::Watch>(
      [this, k](supervise::Child& child) { worker_main(k, child); }, so);
}

void WorkerPool::on_row_message(std::string_view msg) {
  const nlohmann::json j = nlohmann::json::parse(msg);
  const auto i = j.at("i").get<std::size_t>();
  if (i >= work_.runs.size()) throw bench::RunFailed("a sweep worker sent a row of no run");
  work_.rows.store(i, exact_row(j.at("row"), "a sweep worker"));
}

// A worker's channel closed: its process ended. Ended inside a run, that run is a failed row
// saying how; then, while runs are left, a new worker takes the slot.
void WorkerPool::end_worker(unsigned k) {
  const supervise::Outcome oc = slots_[k].worker->outcome();
  slots_[k].worker.reset();
  if (oc.ending == supervise::Ending::kDone) return;
  // What the child left there is only trusted as an index within the run list.
  const std::uint64_t in_run = work_.shared->current[k].exchange(0);
  if (in_run == 0 || in_run > work_.runs.size()) {
    throw bench::RunFailed(std::string("a sweep worker process ended between runs: ") +
                           describe_worker_ending(oc, work_.opt.run.block.timeout_s, 0));
  }
  const std::size_t i = in_run - 1;
  const std::uint64_t run = work_.runs[i];
  work_.rows.store(i,
                   failed_result(run, run_scenario(work_.sw, run), work_.swept,
                                 describe_worker_ending(oc, work_.opt.run.block.timeout_s, run)));
  if (runs_left()) start_worker(k);
}

void WorkerPool::stop_all() {
  for (Slot& s : slots_) {
    if (s.worker) s.worker->stop();
    s.worker.reset();
  }
}

// Waits for messages and endings of the workers until `until`, handling each: how many
// workers are left.
std::size_t WorkerPool::wait_for_children(std::chrono::steady_clock::time_point until) {
  std::vector<pollfd> fds;
  std::vector<unsigned> who;
  for (unsigned k = 0; k < slots_.size(); ++k) {
    if (!slots_[k].worker) continue;
    fds.push_back({slots_[k].worker->fd(), POLLIN, 0});
    fds.push_back({slots_[k].worker->end_fd(), POLLIN, 0});
    who.push_back(k);
  }
  if (supervise::wake_fd() >= 0) fds.push_back({supervise::wake_fd(), POLLIN, 0});
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  const int timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 100));
  const int ready = ::poll(fds.data(), fds.size(), timeout);
  if (ready < 0 && errno != EINTR) {
    throw bench::RunFailed(std::string("cannot watch the sweep's workers: ") +
                           std::strerror(errno));
  }
  for (std::size_t w = 0; ready > 0 && w < who.size(); ++w) {
    const short seen = fds[2 * w].revents | fds[2 * w + 1].revents;
    if ((seen & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const unsigned k = who[w];
    if (!slots_[k].worker->read([this](std::string_view m, void*) { on_row_message(m); })) {
      end_worker(k);
    }
  }
  if (ready > 0 && supervise::wake_fd() >= 0 && (fds.back().revents & POLLIN) != 0) {
    supervise::drain_wake();
  }
  for (Slot& s : slots_) {
    if (s.worker) s.worker->watch_hang();
  }
  return alive();
}

RunnerOutcome WorkerPool::run(const std::function<void(const Progress&)>& progress,
                              std::chrono::milliseconds every) {
  try {
    for (unsigned k = 0; k < slots_.size(); ++k) start_worker(k);
    auto next_report = std::chrono::steady_clock::now() + every;
    while (alive() > 0) {
      if (supervise::interrupt_signal() != 0) {
        stop_all();
        break;
      }
      // Asked to stop: no worker takes another run; those in progress finish.
      if (work_.stop_asked()) work_.shared->next.store(work_.runs.size());
      wait_for_children(next_report);
      if (std::chrono::steady_clock::now() >= next_report) {
        if (progress) progress(work_.progress());
        next_report += every;
      }
    }
  } catch (...) {
    stop_all();
    throw;
  }
  if (progress) progress(work_.progress());
  return work_.outcome();
}

}  // namespace

// A run allocates its buffers (chunks, cycles of samples, the figures' rings) and frees them
// at its end, and the next run allocates the same again. Freed memory that the allocator gives
// back to the kernel is faulted in and zeroed afresh by the next run: a third of a default
// run's time in a worker. So the runs of a sweep keep what they freed, up to 128 MiB at the top
// of the heap, and take every block under 32 MiB from the heap rather than from mappings of
// their own. Set before the workers start, it holds for the threads and, through fork, for
// the worker processes.
void keep_freed_memory() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

RunnerOutcome run_sweep(const SweepFile& sw, const std::vector<std::uint64_t>& runs,
                        const RunnerOptions& opt, const RowSink& on_row,
                        const std::function<void(const Progress&)>& progress,
                        std::chrono::milliseconds every) {
  SweepWork work(sw, runs, opt, on_row);
  keep_freed_memory();
  const auto n = static_cast<unsigned>(
      std::clamp<std::uint64_t>(std::min<std::uint64_t>(opt.jobs, runs.size()), 1, kMaxWorkers));
  if (!opt.run.supervised) return run_in_threads(work, n, progress, every);
  supervise::catch_interrupts();
  WorkerPool pool(work, n);
  return pool.run(progress, every);
}

}  // namespace vsi::bench::sweep
