// The run list of a sweep: which scenario each run index stands for.
//
//   run r = p·M + m            point p, ensemble member m (M members)
//   point p = g·S + s          grid point g, tolerance sample s (S samples)
//   grid point g               row-major over the axes, the first axis slowest
//
// A run's scenario is the base with the axis values of g, each toleranced
// key multiplied by (1 + width/100 · x) with x drawn for (seed, key, s), and
// for m ≥ 1 the reference amplitude moved by spread · x_m. Everything is a
// function of r alone, so any slice of the list can be run anywhere.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/engine/engine.h"
#include "bench/scenario/scenario.h"
#include "bench/sweep/sweep_file.h"

namespace vsi::bench::sweep {

struct RunId {
  std::uint64_t run = 0;
  std::uint64_t point = 0;
  std::uint64_t grid = 0;
  std::uint64_t sample = 0;
  std::uint64_t member = 0;
};

RunId run_id(const SweepFile& sw, std::uint64_t run);

// A column of swept values: an axis key, a toleranced key, or the reference
// amplitude of the ensemble.
struct SweptColumn {
  std::string key;
  SweepKey number;
};

// The columns, in order: the axes, then toleranced keys not on an axis, then
// reference.amplitude when the ensemble moves it and no other column has it.
std::vector<SweptColumn> swept_columns(const SweepFile& sw);

// The scenario of run r.
bench::Scenario run_scenario(const SweepFile& sw, std::uint64_t run);

// Whether the sweep's block takes its parameters from the runs (an FMU) or has fixed gains (a
// simuser library).
enum class SweptBlock { kTakesParameters, kFixedGains };

// Every run's scenario checked with the scenario's own rules; the first that
// breaks one is reported with the sweep file's line of the key that moved
// it. A block with fixed gains has no parameter to sweep. Throws SweepError.
void check_runs(const SweepFile& sw, SweptBlock block = SweptBlock::kTakesParameters);

// The sweep as resolved: the base scenario's values, the axes with every
// value, the tolerance study, the ensemble, the counts.
nlohmann::json resolved_json(const SweepFile& sw);

// A short fingerprint of everything that decides a row: resolved_json(), the engine, the block
// (the digest of its file, files::digest_bytes()) and the engine's settings (the digest of
// EngineSettings::identity(), see engine_digest()). Parts and rows files of one sweep carry the
// same.
std::string fingerprint(const nlohmann::json& resolved, const std::string& engine,
                        const std::string& block_digest = {},
                        const std::string& settings_digest = {});

// The digest of the engine's settings that decide a row ("" for an engine that has none).
std::string engine_digest(const bench::EngineChoice& engine);

}  // namespace vsi::bench::sweep
