// A sweep file: the base scenario (inline, in the scenario file's own
// sections, or by path), the axes of a grid, a Monte Carlo study over
// component tolerances and an ensemble per point. Every key is checked on
// load, with the file, line and key in the message.
//
//   scenario = "base.toml"          # or [run], [filter] … inline
//   ensemble = 5                    # or [ensemble] members, spread (V), seed
//   [[axis]]
//   key = "filter.L"
//   values = [200e-6, 250e-6]       # or from, to, count, scale = "linear" | "log"
//   [tolerance]
//   samples = 100
//   seed = 1
//   "filter.C" = { distribution = "normal", width = 5 }   # width in %
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench/errors/errors.h"
#include "bench/scenario/scenario.h"

namespace vsi::bench::sweep {

// A bad sweep file (or a merge of parts that do not fit): exit 2.
class SweepError : public bench::BadInput {
 public:
  using bench::BadInput::BadInput;
};

// Runs one sweep may have: the grid × tolerance samples × ensemble members.
inline constexpr std::uint64_t kMaxRuns = 1'000'000;
// Values one axis may list or generate.
inline constexpr std::uint64_t kMaxAxisValues = 10'000;
// Size of a sweep file and of a base scenario file.
inline constexpr std::size_t kMaxSweepBytes = 1 << 20;

// A key a sweep can vary: a number key of the scenario ("filter.L"), or a
// parameter of an FMU block ("block.K11", set through the [block] section).
class SweepKey {
 public:
  // The key of that dotted name, or nullptr-like (valid() false).
  static SweepKey find(std::string_view name);
  bool valid() const { return number_ != nullptr || !parameter_.empty(); }
  const std::string& name() const { return name_; }
  bool is_block_parameter() const { return number_ == nullptr; }
  // A resistance may be "open".
  bool is_resistance() const;
  // The key's value in `sc` (NaN for a block parameter the scenario leaves unset).
  double get(const bench::Scenario& sc) const;
  void set(bench::Scenario& sc, double value) const;
  // Why `value` breaks the key's rule, or "".
  std::string check(double value) const;
  // Every key a sweep can vary, for messages.
  static std::string known();

 private:
  std::string name_;
  const bench::NumberKey* number_ = nullptr;
  std::string parameter_;  // "K11"
};

enum class Scale { kList, kLinear, kLog };

struct Axis {
  std::string key;  // dotted key, "filter.L"
  SweepKey number;  // what the key sets
  Scale scale = Scale::kList;
  std::vector<double> values;  // in the order given or generated
  std::uint32_t line = 0;      // of the [[axis]] entry
};

enum class Distribution { kUniform, kNormal };

// value · (1 + width/100 · x), x uniform in [−1, 1) or standard normal.
struct ToleranceKey {
  std::string key;
  SweepKey number;
  Distribution distribution = Distribution::kUniform;
  double width_pct = 0.0;  // half-width (uniform) or standard deviation (normal), %
  std::uint32_t line = 0;
};

struct Tolerance {
  std::uint64_t samples = 0;  // 0: no tolerance study
  std::uint64_t seed = 1;
  std::vector<ToleranceKey> keys;
  std::uint32_t line = 0;
};

// Member 0 runs the point as it is; member m ≥ 1 moves the reference
// amplitude by spread · x_m, x_m uniform in [−1, 1), the same x_m at every
// point.
struct Ensemble {
  std::uint64_t members = 1;
  double spread_v = 1e-3;  // V
  std::uint64_t seed = 1;
  std::uint32_t line = 0;         // of `ensemble = M` or the [ensemble] table
  std::uint32_t spread_line = 0;  // of its `spread`, when given
};

struct SweepFile {
  std::string source;         // the sweep file's path as given
  std::string text;           // its content
  std::string scenario_path;  // the base scenario's file, "" when inline
  std::string scenario_text;  // the base scenario's TOML (the sweep file itself when inline)
  bench::Scenario base;
  std::vector<Axis> axes;
  Tolerance tolerance;
  Ensemble ensemble;

  std::uint64_t grid_points() const;  // product of the axis lengths (1 without axes)
  std::uint64_t samples() const;      // tolerance samples, at least 1
  std::uint64_t points() const { return grid_points() * samples(); }
  std::uint64_t runs() const { return points() * ensemble.members; }
};

// Parses a sweep file's text; `source` names it in messages and a relative
// `scenario = "…"` is resolved against its folder and read, unless its text is
// given (`scenario_text`, as a part carries it). Throws SweepError or
// bench::ScenarioError.
SweepFile parse_sweep(std::string_view text, const std::string& source,
                      const std::string* scenario_text = nullptr);

// Reads (at most kMaxSweepBytes, regular files only) and parses a sweep file.
SweepFile load_sweep(const std::string& path);

// Applies the command line's --require KEY=LIMIT texts, in order, to the base
// scenario's limits (each replaces the limit of its key). A sweep's outputs
// carry the texts, so that a part read back is the sweep that ran. Throws
// BadInput naming a malformed one.
void require_limits(SweepFile& sw, const std::vector<std::string>& requires_);

// Reads a small text file for the sweep (the file itself, a base scenario)
// as the bench reads every input; `what` names it in messages. Throws
// bench::files::InputFileError.
std::string read_text_file(const std::string& path, std::string_view what);

}  // namespace vsi::bench::sweep
