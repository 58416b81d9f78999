// Speed and memory of vsibench sweep, as a user runs it (the vsibench program, its workers and
// its result files), each figure printed with the machine's load at the time:
//
//   efficiency   128 runs of a 3 s scenario and 400 default runs at 1, 2, 4, 8 and all
//                cores: wall time, speed-up over 1 worker, parallel efficiency (speed-up
//                divided by the workers) and the CPU share the workers got (below 1 when they
//                waited for a core the machine's other work held); beside it, the efficiency
//                of the same runs made by N plain processes at once, which is what the
//                machine allows (shared caches and memory, cores of unequal speed);
//   overhead     the sweep's cost per run beyond a plain run of the same scenario (in this
//                process, 64 default runs on 1 worker against 64 plain runs);
//   million      a sweep of 10^6 short runs on all cores: runs per second, and the peak
//                memory of the sweep's process and of all its processes together;
//   merge        sweep-merge of 100 parts holding 10^6 rows: rows per second, peak memory.
//
//   sweep_bench [efficiency] [overhead] [million] [merge]     (none: all of them)
//
// A command that prints figures, not a test: nothing is asserted.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/run/run.h"
#include "bench/scenario/scenario.h"
#include "bench/sweep/part_file.h"
#include "bench/sweep/plan.h"
#include "bench/sweep/results.h"
#include "bench/sweep/runner.h"

extern char** environ;

namespace {

using namespace vsi::bench::sweep;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The 1-minute load average and the number of cores, for every figure.
std::string load() {
  std::ifstream in("/proc/loadavg");
  double l1 = 0;
  in >> l1;
  return fmt::format("load {:.1f} on {} cores", l1, std::thread::hardware_concurrency());
}

// Resident memory of a process and of all its descendants, KiB (from /proc).
long tree_rss_kib(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parent_of;  // pid, ppid
  std::vector<std::pair<pid_t, long>> rss;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return 0;
  while (const dirent* e = ::readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    if (pid <= 0) continue;
    std::ifstream st(fmt::format("/proc/{}/status", pid));
    pid_t ppid = 0;
    long kib = 0;
    for (std::string line; std::getline(st, line);) {
      if (line.rfind("PPid:", 0) == 0) ppid = static_cast<pid_t>(std::atol(line.c_str() + 5));
      if (line.rfind("VmRSS:", 0) == 0) kib = std::atol(line.c_str() + 6);
    }
    parent_of.emplace_back(pid, ppid);
    rss.emplace_back(pid, kib);
  }
  ::closedir(d);
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent_of) {
      if (tree.count(ppid) != 0 && tree.insert(pid).second) grew = true;
    }
  }
  long total = 0;
  for (const auto& [pid, kib] : rss) total += tree.count(pid) != 0 ? kib : 0;
  return total;
}

struct Measured {
  double wall_s = 0;
  double cpu_s = 0;        // of the process and its reaped children
  long peak_kib = 0;       // of the process itself
  long peak_tree_kib = 0;  // of the process and its children together (sampled)
  int status = 0;
};

// Runs vsibench with `args` in `dir`, its output thrown away, its memory sampled every 0.2 s.
Measured run_vsibench(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv_s = {VSIBENCH};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  Measured m;
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, VSIBENCH, &fa, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start vsibench");
  }
  posix_spawn_file_actions_destroy(&fa);
  rusage ru{};
  // The end is seen within a millisecond (a sweep of default runs on all cores takes some
  // 0.3 s); the memory is sampled every 0.2 s.
  auto next_sample = Clock::now();
  for (;;) {
    const pid_t w = ::wait4(pid, &m.status, WNOHANG, &ru);
    if (w == pid) break;
    if (Clock::now() >= next_sample) {
      m.peak_tree_kib = std::max(m.peak_tree_kib, tree_rss_kib(pid));
      next_sample = Clock::now() + std::chrono::milliseconds(200);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m.wall_s = seconds_since(t0);
  m.cpu_s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  m.peak_kib = ru.ru_maxrss;
  return m;
}

std::string scratch() {
  std::string t = (std::filesystem::temp_directory_path() / "vsi-sweep-bench-XXXXXX").string();
  if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
  return t;
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

std::vector<unsigned> worker_counts() {
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  std::vector<unsigned> out;
  for (const unsigned j : {1u, 2u, 4u, 8u}) {
    if (j < n) out.push_back(j);
  }
  out.push_back(n);
  return out;
}

// What the machine itself allows N workers: N processes started at once, each making its share
// of `runs` plain runs of `sc` one after another (no sweep: no rows, no supervision; the block
// loaded afresh for each run and the freed memory kept, as a worker does). Wall time until the last
// one ends.
double plain_runs_at_once(const vsi::bench::Scenario& sc, unsigned n, unsigned runs) {
  vsi::bench::RunSettings ro;
  ro.block.library = VSI_BLOCK_LIBRARY;
  const auto t0 = Clock::now();
  std::vector<pid_t> children;
  for (unsigned k = 0; k < n; ++k) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
      keep_freed_memory();  // as in a sweep's workers
      for (unsigned r = k; r < runs; r += n) static_cast<void>(vsi::bench::run_bench(sc, ro));
      std::_Exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return seconds_since(t0);
}

void efficiency(const std::string& dir) {
  struct Sweep {
    const char* name;
    const char* text;
    unsigned runs;
    double duration;
    double goal;
  } sweeps[] = {
      {"128 runs of a 3 s scenario", "ensemble = 128\n[run]\nduration = 3.0\n", 128, 3.0, 0.9},
      {"400 default runs", "ensemble = 400\n", 400, 0.3, 0.8},
  };
  constexpr int kRepeats = 3;  // each figure the best of three, on a machine shared with others
  std::printf(
      "\nParallel efficiency of vsibench sweep (wall time, best of %d; efficiency = t(1) / "
      "(N t(N))), beside what the machine allows: the same runs as N plain processes\n",
      kRepeats);
  std::printf(
      "| sweep | workers | wall s | speed-up | efficiency | goal | CPU share | "
      "plain processes: efficiency | sweep / plain | machine |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Sweep& s : sweeps) {
    write(dir + "/s.toml", s.text);
    vsi::bench::Scenario sc = vsi::bench::default_scenario();
    sc.duration = s.duration;
    double t1 = 0, p1 = 0;
    for (const unsigned jobs : worker_counts()) {
      const std::string before = load();
      Measured best;
      double plain = 1e30;
      for (int rep = 0; rep < kRepeats; ++rep) {
        const Measured m =
            run_vsibench({"sweep", "s.toml", "--jobs", std::to_string(jobs), "--out", "eff"}, dir);
        if (rep == 0 || m.wall_s < best.wall_s) best = m;
        plain = std::min(plain, plain_runs_at_once(sc, jobs, s.runs));
      }
      if (jobs == 1) t1 = best.wall_s, p1 = plain;
      const double eff = t1 / (jobs * best.wall_s);
      const double plain_eff = p1 / (jobs * plain);
      std::printf("| %s | %u | %.3f | %.2f | %.2f | %.1f | %.2f | %.2f | %.2f | %s |\n", s.name,
                  jobs, best.wall_s, t1 / best.wall_s, eff, s.goal,
                  best.cpu_s / (jobs * best.wall_s), plain_eff, eff / plain_eff, before.c_str());
      std::fflush(stdout);
    }
  }
}

void overhead() {
  const vsi::bench::Scenario sc = vsi::bench::default_scenario();
  vsi::bench::RunSettings ro;
  ro.block.library = VSI_BLOCK_LIBRARY;
  constexpr int kRuns = 64;
  const SweepFile sw = parse_sweep(fmt::format("ensemble = {}\n", kRuns), "bench.toml");
  std::vector<std::uint64_t> runs(kRuns);
  for (int r = 0; r < kRuns; ++r) runs[static_cast<std::size_t>(r)] = static_cast<std::uint64_t>(r);
  RunnerOptions opt;
  opt.run.block.library = VSI_BLOCK_LIBRARY;
  opt.jobs = 1;
  double plain = 1e9, swept = 1e9;
  const std::string before = load();
  for (int rep = 0; rep < 3; ++rep) {
    auto t0 = Clock::now();
    for (int i = 0; i < kRuns; ++i) static_cast<void>(vsi::bench::run_bench(sc, ro));
    plain = std::min(plain, seconds_since(t0) / kRuns);
    t0 = Clock::now();
    run_sweep(sw, runs, opt, [](RunResult&&) {});
    swept = std::min(swept, seconds_since(t0) / kRuns);
  }
  std::printf("\nPer-run overhead of the sweep (64 default runs on 1 worker, best of 3)\n");
  std::printf("| plain run ms | sweep run ms | overhead ms | overhead %% | machine |\n");
  std::printf("|---|---|---|---|---|\n");
  std::printf("| %.2f | %.2f | %.3f | %.1f | %s |\n", plain * 1e3, swept * 1e3,
              (swept - plain) * 1e3, (swept - plain) / plain * 100.0, before.c_str());
  std::fflush(stdout);
}

void million(const std::string& dir) {
  // 1000 grid points × 1000 members, each run 1 ms of simulated time.
  write(dir + "/m.toml",
        "ensemble = 1000\nevents = []\n[run]\nduration = 0.001\n[[axis]]\nkey = \"filter.L\"\n"
        "from = 200e-6\nto = 400e-6\ncount = 1000\n");
  const unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  const std::string before = load();
  const Measured m =
      run_vsibench({"sweep", "m.toml", "--jobs", std::to_string(jobs), "--out", "million"}, dir);
  std::uintmax_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/million")) {
    bytes += e.file_size();
  }
  std::printf("\nA sweep of 10^6 runs of 1 ms (1000 points x 1000 members) on %u workers\n", jobs);
  std::printf(
      "| exit | wall s | runs/s | peak MiB (sweep process) | peak MiB (all processes) | "
      "result files MiB | machine |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  std::printf("| %d | %.1f | %.0f | %.0f | %.0f | %.0f | %s |\n", WEXITSTATUS(m.status), m.wall_s,
              1e6 / m.wall_s, m.peak_kib / 1024.0, m.peak_tree_kib / 1024.0,
              static_cast<double>(bytes) / (1 << 20), before.c_str());
  std::fflush(stdout);
  std::filesystem::remove_all(dir + "/million");
}

void merge(const std::string& dir) {
  // Parts written here from made-up figures (no run): 10^6 rows in 100 shards.
  constexpr std::uint64_t kShards = 100;
  const std::string text =
      "ensemble = 1000\nevents = []\n[run]\nduration = 0.001\n[[axis]]\n"
      "key = \"filter.L\"\nfrom = 200e-6\nto = 400e-6\ncount = 1000\n";
  write(dir + "/m.toml", text);
  const SweepFile sw = parse_sweep(text, "m.toml");
  Results meta;
  meta.resolved = resolved_json(sw);
  meta.engine = "exact";
  meta.library = "made-up";
  meta.fingerprint = fingerprint(meta.resolved, meta.engine, meta.block_digest);
  meta.sweep_source = sw.source;
  meta.sweep_text = sw.text;
  meta.scenario_text = sw.scenario_text;
  const std::vector<SweptColumn> cols = swept_columns(sw);
  for (const SweptColumn& c : cols) meta.swept.push_back(c.key);
  meta.members = sw.ensemble.members;
  meta.samples = sw.samples();
  std::filesystem::create_directories(dir + "/parts");
  const auto t0 = Clock::now();
  for (std::uint64_t k = 0; k < kShards; ++k) {
    const std::vector<std::uint64_t> runs = shard_runs(sw.runs(), k, kShards);
    RowsJournal part(dir + "/parts/" + part_name(k, kShards), meta, k, kShards, runs.size());
    for (const std::uint64_t r : runs) {
      vsi::bench::Figures f;
      f.windows.resize(1);
      f.windows[0].thd_pct = static_cast<double>(r % 997) * 1e-3;
      f.peak_il_a = static_cast<double>(r % 89);
      part.append(result_of(r, run_scenario(sw, r), cols, f));
    }
    part.sync();
  }
  const double made = seconds_since(t0);
  const std::string before = load();
  const Measured m = run_vsibench({"sweep-merge", "parts", "--out", "merged"}, dir);
  std::uintmax_t in = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/parts")) in += e.file_size();
  std::printf("\nsweep-merge of %llu parts holding 10^6 rows (%.0f MiB; written in %.1f s)\n",
              static_cast<unsigned long long>(kShards), static_cast<double>(in) / (1 << 20), made);
  std::printf("| exit | wall s | rows/s | MiB/s read | peak MiB | machine |\n");
  std::printf("|---|---|---|---|---|---|\n");
  std::printf("| %d | %.1f | %.0f | %.0f | %.0f | %s |\n", WEXITSTATUS(m.status), m.wall_s,
              1e6 / m.wall_s, static_cast<double>(in) / (1 << 20) / m.wall_s, m.peak_kib / 1024.0,
              before.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> want(argv + 1, argv + argc);
  const auto on = [&](const char* s) { return want.empty() || want.count(s) != 0; };
  const std::string dir = scratch();
  std::printf("sweep_bench: %s, scratch folder %s\n", load().c_str(), dir.c_str());
  if (on("efficiency")) efficiency(dir);
  if (on("overhead")) overhead();
  if (on("million")) million(dir);
  if (on("merge")) merge(dir);
  std::filesystem::remove_all(dir);
  return 0;
}
