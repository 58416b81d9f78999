#include "fmu/tests/importer/stepping.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "fmu/tests/importer/walk_support.h"

namespace vsi::fmu::testing {
namespace {

// How an importer steps: its start, its step H, its stop time, how it keeps
// its time, and what it does with the last step.
struct Stepping {
  double start;
  double H;
  double stop;
  // H as an exact ratio of block steps, H = num/den * dt: the grid point of
  // communication point n is ceil(n*num/den), the last call before it.
  std::uint64_t num;
  std::uint64_t den;
  std::uint64_t stop_calls;  // the grid point of the stop time
  // OpenModelica's FMU simulator: t += h, the last step min(H, stop - t).
  // The FMI Compliance Checker: t += h, and the last step takes what is left
  // when less than 1.5*H is.
  enum Last { shortened, lengthened } last;
};

std::string describe(const Stepping& s) {
  return std::string("from ") + num(s.start) + " s, H = " + num(s.H) + " s, stop " + num(s.stop) +
         " s (last step " + (s.last == Stepping::shortened ? "shortened" : "lengthened") + "): ";
}

// Runs one importer's stepping against the library called on the block's
// grid with the inputs held since each communication point: at every point
// the outputs are the reference's after the calls before the point, bit for
// bit, and the FMU reports that grid point as reached; every call returns OK,
// the run ends on the stop time's grid point and is terminated with OK. The
// logger's messages are returned in `messages`.
std::string run_stepping(Driver& d, const Stepping& s, std::vector<std::string>& messages) {
  Failures f;
  const std::string where = describe(s);
  void* i = d.running("stepping", s.start);
  if (i == nullptr) return where + "instantiation failed: " + joined(d.take_messages());
  Reference ref;
  ref.start = s.start;
  double t = s.start;
  std::uint64_t n = 0;
  while (t < s.stop && !f.any()) {
    double h = s.H;
    if (s.last == Stepping::shortened) h = std::min(h, s.stop - t);
    if (s.last == Stepping::lengthened && s.stop - t < 1.5 * s.H) h = s.stop - t;
    double in[6];
    double out[6];
    inputs_for(0, t, in);
    if (!d.set(i, kInputVrs, 6, in) || !d.do_step(i, t, h) || !d.get(i, kOutputVrs, 6, out)) {
      f.expect(false, where + "step " + std::to_string(n) + " at t = " + num(t) +
                          " (h = " + num(h) + ") was refused: " + joined(d.take_messages()));
      break;
    }
    ++n;
    ref.advance_to(std::min((n * s.num + s.den - 1) / s.den, s.stop_calls), in);
    // (The failure texts are built only for a failure: this runs 10^7 times.)
    if (!same_bits(out, ref.out, 6)) {
      f.expect(false, where + "step " + std::to_string(n - 1) + " at t = " + num(t) +
                          " (h = " + num(h) + "): outputs differ from the block's at grid point " +
                          std::to_string(ref.calls));
    }
    if (d.reached() != ref.time()) {
      f.expect(false, where + "step " + std::to_string(n - 1) + " reached " + num(d.reached()) +
                          ", not the grid point " + num(ref.time()));
    }
    t += h;
  }
  f.expect(ref.calls == s.stop_calls, where + "the run ended at grid point " +
                                          std::to_string(ref.calls) + ", not " +
                                          std::to_string(s.stop_calls));
  double time = 0.0;
  const std::uint32_t vr_time = 0;
  f.expect(d.get(i, &vr_time, 1, &time) && time == ref.time(),
           where + "time reads " + num(time) + ", not the grid point " + num(ref.time()));
  messages = d.take_messages();
  f.expect(d.terminate(i), where + "terminate failed");
  d.free_instance(i);
  return f.text();
}

// A stepping whose every point is on the grid up to rounding: no message.
std::string on_grid(Driver& d, const Stepping& s) {
  std::vector<std::string> messages;
  std::string failures = run_stepping(d, s, messages);
  if (!messages.empty()) failures += describe(s) + "messages were logged: " + joined(messages);
  return failures;
}

}  // namespace

std::string stepping_adds_and_clips(Driver& d) {
  return on_grid(d, {0.0, kDt, 0.3, 1, 1, 300000, Stepping::shortened}) +
         on_grid(d, {0.0, 10 * kDt, 0.3, 10, 1, 300000, Stepping::shortened}) +
         on_grid(d, {0.0, kDt, 0.3, 1, 1, 300000, Stepping::lengthened});
}

std::string stepping_checker_default(Driver& d) {
  return on_grid(d, {0.0, (0.3 - 0.0) / 500, 0.3, 600, 1, 300000, Stepping::lengthened});
}

std::string stepping_from_ten_seconds(Driver& d) {
  return on_grid(d, {10.0, kDt, 10.05, 1, 1, 50000, Stepping::shortened});
}

std::string stepping_one_and_a_half_dt(Driver& d) {
  // 20000 steps of 1.5 us: 30000 grid points, every other point between two.
  const Stepping s{0.0, 1.5 * kDt, 0.03, 3, 2, 30000, Stepping::shortened};
  std::vector<std::string> messages;
  std::string failures = run_stepping(d, s, messages);
  // One message, with the OK status, naming the first point off the grid and dt.
  const std::string first_off = num(0.0 + 1.5 * kDt);
  if (messages.size() != 1) {
    failures += describe(s) + std::to_string(messages.size()) +
                " messages were logged, not one: " + joined(messages) + "\n";
  } else {
    for (const std::string& w :
         {std::string("(OK) "), std::string("off the block's grid"), first_off, num(kDt)}) {
      if (messages[0].find(w) == std::string::npos) {
        failures += describe(s) + "the message does not name '" + w + "': " + messages[0] + "\n";
      }
    }
  }
  return failures;
}

std::string stepping_ten_million(Driver& d) {
  return on_grid(d, {0.0, kDt, 10.0, 1, 1, 10000000, Stepping::shortened});
}

}  // namespace vsi::fmu::testing
