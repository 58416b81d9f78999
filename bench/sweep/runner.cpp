#include "bench/sweep/runner.h"

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "bench/analysis/analysis.h"
#include "bench/run/run.h"
#include "bench/supervise/supervise.h"

namespace vsi::bench::sweep {

std::optional<bench::LoopPrediction> predict_loop(const bench::Scenario& sc) {
  namespace an = bench::analysis;
  try {
    const an::ScenarioAnalysis a = an::analyse(sc, an::scenario_gains(sc), /*ranges=*/false);
    return bench::LoopPrediction{a.stable, a.spectral_radius};
  } catch (const an::AnalysisError&) {
    return std::nullopt;  // the run goes ahead without a prediction
  }
}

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
  bench::RunOptions ro;
  if (progress != nullptr) {
    beat.emplace(*progress);
    ro.sinks.push_back(&*beat);
  }
  ro.library = opt.library;
  ro.fmu = opt.fmu;
  ro.engine = opt.engine;
  ro.engine_options = opt.engine_options;
  ro.loop = predict_loop(sc);
  try {
    return result_of(run, sc, swept, bench::run_bench(sc, ro));
  } catch (const std::exception& e) {
    // A run that cannot finish is a row that says why, not a failed sweep.
    RunResult row = failed_result(run, sc, swept, e.what());
    if (ro.loop) row.loop_radius = ro.loop->spectral_radius, row.loop_stable = ro.loop->stable;
    return row;
  }
}

namespace {

// Why a worker's child ended inside run `run`, for that run's row.
std::string child_death(const supervise::Outcome& oc, std::uint64_t run, double timeout_s) {
  switch (oc.ending) {
    case supervise::Ending::kCrashed:
      return fmt::format(
          "the block crashed ({}) in run {} after t = {:.9g} s (step {}); its "
          "worker process died",
          supervise::signal_name(oc.signal), run, oc.t, oc.step);
    case supervise::Ending::kExited:
      return fmt::format(
          "the worker process ended (exit status {}) in run {} after t = {:.9g} s "
          "(step {})",
          oc.status, run, oc.t, oc.step);
    case supervise::Ending::kError:
      return fmt::format("run {}: {}", run, oc.error);
    case supervise::Ending::kHung:
      return fmt::format(
          "the block hung in run {}: no progress for {:g} s after t = {:.9g} s (step {}) "
          "(--block-timeout); its worker process was stopped",
          run, timeout_s, oc.t, oc.step);
    case supervise::Ending::kDone:
      break;
  }
  return fmt::format("run {} ended without a result", run);
}

// The most workers a sweep runs (--jobs).
constexpr unsigned kMaxWorkers = 1024;

// Counters in memory shared with the worker processes.
struct Shared {
  std::atomic<std::uint64_t> next{0};  // index into the run list of the next run to take
  std::atomic<int> go{0};              // 1 once every worker process has been started
  // Per worker: 1 + the index of the run it is making, 0 between runs.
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

}  // namespace

RunnerOutcome run_sweep(const SweepFile& sw, const std::vector<std::uint64_t>& runs,
                        const RunnerOptions& opt,
                        const std::function<void(const Progress&)>& progress,
                        std::chrono::milliseconds every) {
  const std::vector<SweptColumn> swept = swept_columns(sw);
  RunnerOutcome out;
  out.rows.resize(runs.size());

  SharedBlock shared;
  std::atomic<std::uint64_t>& next = shared->next;
  std::mutex m;
  std::condition_variable cv;
  std::uint64_t done = 0, failed = 0;
  unsigned active = 0;
  std::atomic<bool> interrupted{false};
  std::exception_ptr error;
  auto stopping = [&] {
    return interrupted.load() || (opt.stop != nullptr && opt.stop->load() != 0);
  };
  auto store = [&](std::size_t i, RunResult row) {
    const std::lock_guard<std::mutex> lock(m);
    failed += row.failed ? 1 : 0;
    out.rows[i] = std::move(row);
    ++done;
  };

  // In this process: runs taken one after another.
  auto local_worker = [&] {
    for (;;) {
      if (stopping()) break;
      const std::size_t i = next.fetch_add(1);
      if (i >= runs.size()) break;
      store(i, run_one(sw, swept, runs[i], opt));
    }
  };

  // In a supervised worker process: the child takes runs from the shared
  // counter and sends each row back; its slot of `current` holds 1 + the
  // index of the run in progress (0 between runs), its progress the chunks
  // of that run. When the child dies or hangs, that run becomes a failed row
  // saying so; the other workers take the rest, and only the last worker
  // alive starts a new child.
  //
  // Worker processes are forked from a process with threads: a lock another
  // thread holds at that moment (the allocator's, say) stays locked in the
  // child. So the workers are forked one at a time while no other thread
  // works: a worker's thread is made only once the previous one's fork has
  // returned, and each child waits at a gate until all are forked, so no
  // message (nothing this process allocates for) comes before; a new child
  // is started only when no other worker is alive; the progress line is
  // printed without allocating.
  std::atomic<unsigned> alive{0};
  unsigned forked = 0;  // worker processes forked so far (under m)
  auto supervised_worker = [&](unsigned k) {
    std::atomic<std::uint64_t>& current = shared->current[k];
    supervise::Options so;
    so.timeout_s = opt.block_timeout_s;
    so.what = "a sweep worker";
    so.on_forked = [&] {
      const std::lock_guard<std::mutex> lock(m);
      ++forked;
      cv.notify_all();
    };
    bool first = true;
    while (!stopping() && next.load() < runs.size()) {
      if (!first && alive.load() > 0) break;  // the others take the remaining runs
      first = false;
      alive.fetch_add(1);
      supervise::Outcome oc;
      try {
        oc = supervise::run(
            [&](supervise::Child& child) {
              while (shared->go.load() == 0) ::usleep(200);
              for (;;) {
                const std::uint64_t i = next.fetch_add(1);
                if (i >= runs.size()) return;
                current.store(i + 1);
                child.progress().step.store(0);
                child.progress().t.store(0.0);
                child.progress().beats.fetch_add(1);
                const RunResult row = run_one(sw, swept, runs[i], opt, &child.progress());
                child.send(nlohmann::json{{"i", i}, {"row", exact_row_json(row)}}.dump());
                current.store(0);
              }
            },
            [&](std::string_view msg) {
              const nlohmann::json j = nlohmann::json::parse(msg);
              store(j.at("i").get<std::size_t>(), exact_row(j.at("row"), "a sweep worker"));
            },
            so);
      } catch (const supervise::Interrupted&) {
        alive.fetch_sub(1);
        interrupted.store(true);
        break;
      } catch (...) {
        alive.fetch_sub(1);
        throw;
      }
      alive.fetch_sub(1);
      if (oc.ending == supervise::Ending::kDone) break;
      // What the child left there is only trusted as an index within the run list.
      const std::uint64_t in_run = current.exchange(0);
      if (in_run == 0 || in_run > runs.size()) {
        throw bench::RunFailed(std::string("a sweep worker process ended between runs: ") +
                               child_death(oc, 0, opt.block_timeout_s));
      }
      const std::size_t i = in_run - 1;
      store(i, failed_result(runs[i], run_scenario(sw, runs[i]), swept,
                             child_death(oc, runs[i], opt.block_timeout_s)));
    }
  };

  auto worker = [&](unsigned k) {
    try {
      if (opt.supervised) {
        supervised_worker(k);
      } else {
        local_worker();
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(m);
      if (!error) error = std::current_exception();
      interrupted.store(true);  // the others stop too
    }
    const std::lock_guard<std::mutex> lock(m);
    --active;
    cv.notify_all();
  };
  const auto n = static_cast<unsigned>(
      std::clamp<std::uint64_t>(std::min<std::uint64_t>(opt.jobs, runs.size()), 1, kMaxWorkers));
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  active = n;
  for (unsigned k = 0; k < n; ++k) {
    threads.emplace_back(worker, k);
    // The next worker's thread is made only once this one's process is forked (or the
    // worker ended before it forked).
    if (opt.supervised) {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return forked > k || active < n || error; });
    }
  }
  shared->go.store(1);
  // The progress is read under the lock and reported outside it, so that
  // printing never holds up a worker.
  for (bool running = true; running;) {
    Progress p;
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait_for(lock, every, [&] { return active == 0; });
      running = active > 0;
      p = {done, runs.size(), failed, 0.0};
    }
    p.elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (progress) progress(p);
  }
  for (std::thread& t : threads) t.join();
  const std::chrono::duration<double> el = std::chrono::steady_clock::now() - start;
  out.elapsed_s = el.count();
  if (error) std::rethrow_exception(error);
  out.done = done;
  out.stopped = done < runs.size();
  return out;
}

}  // namespace vsi::bench::sweep
