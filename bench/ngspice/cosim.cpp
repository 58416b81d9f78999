#include "bench/ngspice/cosim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include "bench/files/run_files.h"
#include "bench/ngspice/ngspice_library.h"
#include "bench/ngspice/startup_files.h"
#include "bench/text/printable.h"

namespace vsi::bench::ngspice {
namespace {

// Everything the callbacks need during one run.
struct Run {
  const Config* config = nullptr;
  const Controller* controller = nullptr;
  double tstop = 0.0;
  double tolerance = 0.0;   // a time point this close to k*dt is that grid point
  Drive held;               // what the external sources hold now
  std::int64_t next_k = 0;  // the next grid point to reach
  bool stopping = false;    // an error occurred or every grid point was served
  bool restart = false;     // the drive has just changed: take the short first sub-step
  bool substep = false;     // that sub-step is being tried
  double t_last = 0.0;      // the last accepted time point, and the one before it
  double t_before = -1.0;
  Stats stats;
  // Where vc, iL and io sit in the vectors that ngspice sends; found at the first point.
  int at_time = -1, at_vc = -1, at_il = -1, at_io = -1;
  std::string error;                 // our own failure, reported after the run
  bool netlist_error = false;        // ... and it lies in the netlist
  std::exception_ptr thrown;         // what the controller threw
  bool failed = false;               // ngspice reported an error
  std::vector<std::string> console;  // ngspice's stderr lines, the first few hundred
};

// The one ngspice instance of the process and where its console output goes.
struct Session {
  std::mutex mutex;  // one run at a time
  bool initialised = false;
  bool exited = false;  // ngspice asked to exit after a fatal error; it cannot run again
  std::FILE* log = nullptr;
  bool verbose = false;
  Run* run = nullptr;
  std::string version;
};

Session& session() {
  static Session s;
  return s;
}

thread_local bool in_run = false;

// The first sub-step after the drive changes, as a fraction of dt.
constexpr double kFirstSubstep = 1e-2;

std::string trim_copy(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool starts_with_word(const std::string& line, std::string_view word) {
  const std::string l = trim_copy(line);
  if (l.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(l[i])) != word[i]) return false;
  }
  return l.size() == word.size() || !std::isalnum(static_cast<unsigned char>(l[word.size()]));
}

// An error-level message of ngspice: it starts "Error" ("Error: ...", "Error on line ..."),
// "Fatal", or says that the analysis was aborted. Words inside a message (a model named
// "derror", a node "fatal1") are not a verdict.
bool is_error_message(const std::string& line) {
  return starts_with_word(line, "error") || starts_with_word(line, "fatal") ||
         trim_copy(line).rfind("run simulation(s) aborted", 0) == 0;
}

bool is_warning_message(const std::string& line) {
  return starts_with_word(line, "warning");
}

int on_char(char* text, int, void*) {
  Session& s = session();
  std::string line = text != nullptr ? text : "";
  bool is_stderr = false;
  if (line.rfind("stdout ", 0) == 0) {
    line.erase(0, 7);
  } else if (line.rfind("stderr ", 0) == 0) {
    line.erase(0, 7);
    is_stderr = true;
  }
  if (s.version.empty()) {
    const std::size_t at = line.find("ngspice-");
    if (at != std::string::npos) {
      std::size_t end = at;
      while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
      s.version = line.substr(at, end - at);
    }
  }
  if (s.log != nullptr) std::fprintf(s.log, "%s\n", line.c_str());
  // On the terminal, as every message of the bench: ngspice echoes netlist lines, which may
  // hold control bytes (an escape sequence) meant for it.
  if (s.verbose) std::fprintf(stderr, "ngspice: %s\n", bench::printable(line, 2000).c_str());
  if (is_stderr && s.run != nullptr) {
    Run& r = *s.run;
    if (is_error_message(line)) r.failed = true;
    if (r.console.size() < 400) r.console.push_back(line);
  }
  return 0;
}

int on_status(char*, int, void*) {
  return 0;
}

int on_exit(int status, NG_BOOL, NG_BOOL quit, int, void*) {
  Session& s = session();
  s.exited = true;
  if (s.run != nullptr && !quit) {
    s.run->console.push_back("ngspice stopped with exit status " + std::to_string(status));
    s.run->failed = true;
    s.run->stopping = true;
  }
  return 0;
}

int on_init_data(pvecinfoall, int, void*) {
  return 0;
}
int on_thread(NG_BOOL, int, void*) {
  return 0;
}

void stop(Run& r, std::string why) {
  if (r.error.empty() && !r.thrown) r.error = std::move(why);
  r.stopping = true;
}

bool find_vectors(Run& r, const vecvaluesall& v) {
  for (int i = 0; i < v.veccount; ++i) {
    const vecvalues& x = *v.vecsa[i];
    const std::string name = x.name != nullptr ? x.name : "";
    if (x.is_scale) r.at_time = i;
    if (name == "vc") r.at_vc = i;
    if (name == "lf#branch") r.at_il = i;
    if (name == "vio#branch") r.at_io = i;
  }
  const std::string& origin = r.config->deck.origin;
  r.netlist_error = r.at_time >= 0;
  if (r.at_time < 0)
    stop(r, "ngspice sent no time values");
  else if (r.at_vc < 0)
    stop(r, "netlist " + origin + " has no node vc");
  else if (r.at_il < 0)
    stop(r, "netlist " + origin + " has no inductor Lf at its top level");
  else if (r.at_io < 0)
    stop(r, "netlist " + origin + " has no source Vio at its top level");
  return !r.stopping;
}

// An accepted time point. At a grid point the controller sets the drive for the next interval.
int on_data(pvecvaluesall values, int, int, void*) {
  Session& s = session();
  if (s.run == nullptr || s.run->stopping || values == nullptr) return 0;
  Run& r = *s.run;
  ++r.stats.accepted_points;
  if (r.at_time < 0 && !find_vectors(r, *values)) return 0;
  if (std::max({r.at_time, r.at_vc, r.at_il, r.at_io}) >= values->veccount) {
    stop(r, "ngspice changed the vectors it sends during the run");
    return 0;
  }
  const double t = values->vecsa[r.at_time]->creal;
  const double dt = r.config->dt;
  const double tk = static_cast<double>(r.next_k) * dt;
  r.t_before = r.t_last;
  r.t_last = t;
  r.substep = false;
  if (t < tk - r.tolerance) return 0;  // a point between two grid points
  if (t > tk + r.tolerance) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "ngspice stepped over the grid point t = %.9g s (to %.9g s)", tk,
                  t);
    stop(r, buf);
    return 0;
  }
  Sample sample;
  sample.k = r.next_k;
  sample.t = tk;
  sample.vc = values->vecsa[r.at_vc]->creal;
  sample.iL = values->vecsa[r.at_il]->creal;
  sample.io = values->vecsa[r.at_io]->creal;
  Drive next;
  try {
    next = (*r.controller)(sample);
  } catch (...) {
    r.thrown = std::current_exception();
    r.stopping = true;
    return 0;
  }
  ++r.stats.grid_points;
  ++r.next_k;
  // A step in a source. Under the trapezoidal rule the first step after it would average the
  // derivatives from the old and the new value, as if the source ramped between them over that
  // step. So the co-simulation does what ngspice does at the corners of its own piecewise
  // sources: a breakpoint here restarts the integration with a backward-Euler step, which sees
  // only the new value. That step is kept short (kFirstSubstep of dt), since backward Euler is
  // only first-order accurate, and the trapezoidal rule takes the rest of the interval.
  const bool changed = next.v_bridge != r.held.v_bridge || next.g_load != r.held.g_load;
  if (changed) {
    if (sample.k > 0) library().set_breakpoint(t);  // at k = 0 the run starts with one anyway
    r.restart = true;
    ++r.stats.source_steps;
  }
  r.held = next;
  if (r.next_k >= r.config->points) r.stopping = true;  // the rest of the run is not ours
  return 0;
}

int on_source(double* value, double, char* name, int, void*) {
  Session& s = session();
  *value = 0.0;
  if (s.run == nullptr || name == nullptr) return 0;
  const Run& r = *s.run;
  // ngspice passes the source's name in lower case.
  if (std::strcmp(name, "vbridge") == 0)
    *value = r.held.v_bridge;
  else if (std::strcmp(name, "vload") == 0)
    *value = r.held.g_load;
  return 0;
}

// Time-step control. loc 0: before a new step from the last accepted point t, with ngspice's
// proposed *delta. loc 1: after a step, redo != 0 if ngspice rejected it (t is then back at the
// last accepted point), else t is the point that ngspice is about to accept; returning 1 rejects
// it and redoes the step with *delta.
int on_sync(double t, double* delta, double olddelta, int redo, int, int loc, void*) {
  Session& s = session();
  if (s.run == nullptr) return 0;
  Run& r = *s.run;
  if (r.stopping) {
    // Nothing more to serve: let ngspice finish in as few steps as it will take.
    if (loc == 0) *delta = std::max(*delta, r.tstop - t);
    return 0;
  }
  const double tk = static_cast<double>(r.next_k) * r.config->dt;
  if (loc == 1 && redo == 0) {
    if (t <= tk + r.tolerance) return 0;
    // The step crossed the next grid point: redo it so that it ends there.
    *delta = tk - (t - olddelta);
    ++r.stats.rejected_steps;
    return 1;
  }
  const double remaining = tk - t;
  if (redo != 0) {
    ++r.stats.rejected_steps;
    if (r.substep) {
      // The short first step did not converge. Shorter steps would only make the matrix worse
      // conditioned (a large capacitor over a tiny step), so take the interval in one
      // backward-Euler step instead; if that fails too, ngspice's own step cutting follows.
      r.substep = false;
      *delta = remaining;
      return 0;
    }
  }
  if (remaining <= 0.0) return 0;
  if (loc == 0 && r.restart) {
    r.restart = false;
    const double first = kFirstSubstep * r.config->dt;
    if (remaining > 2.0 * first) {
      *delta = first;
      r.substep = true;
      return 0;
    }
  }
  // ngspice proposes at most twice the last step. A proposal at that cap says nothing about
  // accuracy, only that the last step was short (the sub-step above, or the start of the run),
  // so try the whole rest of the interval: ngspice's truncation-error check still rejects the
  // step if it is too long.
  const double last = r.t_last - r.t_before;
  const bool capped = loc == 0 && r.t_before >= 0.0 && *delta >= 1.999 * last;
  // ngspice itself accepts a step up to 1/0.9 of what its error estimate asks for.
  if (*delta >= 0.9 * remaining || capped) {
    *delta = remaining;
  } else {
    // Equal sub-steps up to the grid point, so that no sliver of a step is left before it.
    *delta = remaining / std::ceil(remaining / *delta);
  }
  return 0;
}

void ensure_initialised(Session& s) {
  if (s.initialised) return;
  static int ident = 0;
  {
    const StartupFilesHidden hidden;
    library().init(on_char, on_status, on_exit, on_data, on_init_data, on_thread, nullptr);
  }
  library().init_sync(on_source, nullptr, on_sync, &ident, nullptr);
  s.initialised = true;
}

// What ngspice said about a failure: its first warning, then its first error message with the
// lines that follow it. ngspice counts lines in the deck it was given; the netlist's own line
// number is added where they differ.
std::string ngspice_says(const Run& r) {
  const std::vector<std::string>& c = r.console;
  std::vector<std::string> picked;
  const auto first_error = std::find_if(c.begin(), c.end(), is_error_message);
  const auto first_warning = std::find_if(c.begin(), first_error, is_warning_message);
  if (first_warning != first_error) picked.push_back(*first_warning);
  for (auto it = first_error; it != c.end() && picked.size() < 7; ++it) {
    if (std::find(picked.begin(), picked.end(), *it) == picked.end()) picked.push_back(*it);
  }
  if (first_error == c.end() && picked.empty()) {
    for (auto it = c.begin(); it != c.end() && picked.size() < 7; ++it) picked.push_back(*it);
  }
  std::string out;
  for (const std::string& l : picked) {
    std::string line = trim_copy(l);
    if (line.empty()) continue;
    int deck_line = 0;
    if (std::sscanf(line.c_str(), "Error on line %d", &deck_line) == 1) {
      const std::string own = source_of(r.config->deck, deck_line);
      if (!own.empty()) line += " (" + own + ")";
    }
    if (!out.empty()) out += out.back() == ':' ? " " : "; ";
    out += line;
  }
  return out.empty() ? std::string("it gave no reason") : out;
}

// Opens ngspice's log for writing, through a link to its target; a device, FIFO or socket is
// refused before it is opened (writing would block, or reach the device).
std::FILE* open_log(const std::string& path) {
  auto fail = [&](const std::string& why) -> std::FILE* {
    throw SpiceError("cannot write the ngspice log '" + path + "': " + why);
  };
  const bench::files::WriteTarget t = bench::files::write_target(path);
  if (t.exists && S_ISDIR(t.mode)) fail("it is a directory");
  if (t.exists && !S_ISREG(t.mode)) fail("not a regular file");
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fail("not a regular file");
  }
  std::FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) {
    ::close(fd);
    fail(std::strerror(errno));
  }
  return f;
}

// Clears the circuit and its results, so the next run starts from nothing.
void clear(Session& s) {
  Run* keep = s.run;
  s.run = nullptr;
  library().command(const_cast<char*>("remcirc"));
  library().command(const_cast<char*>("destroy all"));
  s.run = keep;
}

}  // namespace

Stats run(const Config& config, const Controller& controller) {
  if (in_run) {
    throw SpiceError(
        "an ngspice run is already in progress in this thread; ngspice runs one "
        "circuit at a time per process");
  }
  if (!(config.dt > 0.0) || !std::isfinite(config.dt)) {
    throw SpiceError("the co-simulation needs a positive, finite dt");
  }
  if (config.points < 1) throw SpiceError("the co-simulation needs at least one grid point");
  Session& s = session();
  std::lock_guard<std::mutex> lock(s.mutex);
  in_run = true;
  struct Leave {
    Session& s;
    ~Leave() {
      if (s.log != nullptr) std::fclose(s.log);
      s.log = nullptr;
      s.verbose = false;
      s.run = nullptr;
      in_run = false;
    }
  } leave{s};

  if (s.exited) {
    throw SpiceError(
        "ngspice stopped after a fatal error earlier in this process and cannot "
        "run again; start a new process");
  }
  if (!config.log_path.empty()) s.log = open_log(config.log_path);
  s.verbose = config.verbose;

  Run r;
  r.config = &config;
  r.controller = &controller;
  r.held = config.initial;
  r.tolerance = 1e-6 * config.dt;
  // Half a step past the last grid point, so that ngspice's end-of-run handling (it keeps the
  // last step a little short of tstop) never touches it.
  r.tstop = (static_cast<double>(config.points - 1) + 0.5) * config.dt;
  // What ngspice says while it starts (its banner, its start-up files) goes to the log but is
  // no error of this run's netlist.
  ensure_initialised(s);
  s.run = &r;

  const std::string where =
      config.log_path.empty() ? std::string() : " (ngspice's output is in " + config.log_path + ")";
  std::vector<std::string> lines = deck_lines(config.deck, config.dt, r.tstop);
  std::vector<char*> pointers;
  pointers.reserve(lines.size() + 1);
  for (std::string& l : lines) pointers.push_back(l.data());
  pointers.push_back(nullptr);
  const int loaded = library().circ(pointers.data());
  if (loaded != 0 || r.failed) {
    const std::string why = ngspice_says(r);
    clear(s);
    throw NetlistError("ngspice cannot load netlist " + config.deck.origin + ": " + why + where);
  }
  const int ran = library().command(const_cast<char*>("run"));
  clear(s);
  if (s.log != nullptr) {
    std::fprintf(s.log,
                 "co-simulation: %lld grid points of %lld, %lld accepted time points, %lld "
                 "rejected steps, %lld changes of the drive\n",
                 static_cast<long long>(r.stats.grid_points), static_cast<long long>(config.points),
                 static_cast<long long>(r.stats.accepted_points),
                 static_cast<long long>(r.stats.rejected_steps),
                 static_cast<long long>(r.stats.source_steps));
  }
  if (r.thrown) std::rethrow_exception(r.thrown);
  if (!r.error.empty()) {
    if (r.netlist_error) throw NetlistError(r.error);
    throw SpiceError(r.error);
  }
  if (ran != 0 || r.failed || r.next_k < config.points) {
    std::string what = "ngspice failed on netlist " + config.deck.origin;
    if (r.next_k < config.points) {
      char buf[120];
      std::snprintf(buf, sizeof buf, " at t = %.9g s, before the end of the run at %.9g s",
                    static_cast<double>(r.next_k) * config.dt,
                    static_cast<double>(config.points - 1) * config.dt);
      what += buf;
    }
    throw SpiceError(what + ": " + ngspice_says(r) + where);
  }
  return r.stats;
}

std::string library_version() {
  Session& s = session();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.initialised) {
    std::FILE* keep = s.log;
    s.log = nullptr;
    ensure_initialised(s);
    s.log = keep;
  }
  return s.version.empty() ? std::string("ngspice") : s.version;
}

}  // namespace vsi::bench::ngspice
