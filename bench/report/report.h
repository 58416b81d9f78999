// The report page: one self-contained HTML file with the figures of a run,
// its scenario, zoomable waveforms and the harmonic spectra of vc.
//
// The page inlines uPlot (installed by the build from package-lock.json)
// and its own script and style, so it opens from disk with no server and
// loads nothing from the network.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/errors/errors.h"
#include "bench/report/cycle_bins.h"

namespace vsi::bench::report {

// Raised when a report cannot be written; the message names the path.
class ReportError : public bench::RunFailed {
 public:
  using bench::RunFailed::RunFailed;
};

// One recorded waveform. `key` is what the page's plots refer to (see
// channels() in waveform_trace.h for the keys the page knows).
struct Channel {
  std::string key;
  std::string label;
  std::string unit;
};

// Min/max decimation of the whole run. Column i covers the steps
// [i·steps_per_column, (i+1)·steps_per_column), starting at start[i]; for
// each channel, values[c][2i] and values[c][2i+1] are the smallest and the
// largest value in that column, in the order in which they occurred, so a
// line through them keeps the envelope of the switching ripple.
struct Overview {
  std::size_t steps_per_column = 0;
  double column_s = 0.0;  // width of a column in seconds
  std::vector<double> start;
  std::vector<std::vector<double>> values;  // [channel][2·column]
};

// Every step of a stretch of the run: sample j is at t0 + j·dt.
struct FullResWindow {
  std::string label;
  double t0 = 0.0;
  double dt = 0.0;
  std::vector<std::vector<double>> values;  // [channel][sample]
  std::size_t size() const { return values.empty() ? 0 : values.front().size(); }
};

// An event of the scenario, drawn as a marker on every time plot.
struct Marker {
  double time = 0.0;
  std::string label;
};

// A steady window (bench/metrics defines them) as the page draws it: shaded on the time
// plots, with its spectrum of vc.
struct ShadedWindow {
  double start = 0.0;
  double end = 0.0;
  std::string label;
  std::vector<double> harmonics_v;  // amplitude of harmonics 1, 2, ... of vc [V]
  // Every bin of vc's spectrum over the window up to beyond the switching
  // sidebands; empty when the window was not recorded at full resolution.
  Spectrum spectrum;
};

// What the spectrum plot labels: the fundamental, the carrier the block
// makes (one period every 2H + 2 calls) and the harmonics the THD counts.
struct SpectrumScale {
  double fundamental_hz = 0.0;
  double fs_hz = 0.0;       // the switching frequency given to the block
  double carrier_hz = 0.0;  // 1/((2H + 2)·dt)
  int thd_harmonics = 0;    // the THD counts harmonics 2 .. thd_harmonics
};

// Everything the page shows. The figures are the run's JSON text (the same
// document --json writes); the page renders every number in it.
struct ReportData {
  std::string title = "vsibench report";
  std::vector<std::pair<std::string, std::string>> run_info;  // shown under the title
  std::string scenario_source;  // e.g. "embedded default" or the file's path
  std::string scenario_toml;
  std::string figures_json;
  std::vector<std::string> warnings;
  double dt = 0.0;
  double duration = 0.0;
  double vbase = 0.0;  // V, the block's voltage base: rd (per unit) drawn beside vref in volts
  std::vector<Channel> channels;
  Overview overview;
  std::vector<FullResWindow> windows;  // in time order, not overlapping
  std::vector<Marker> events;
  std::vector<ShadedWindow> steady;
  SpectrumScale spectrum_scale;
  // The loop model's responses for this scenario as a JSON object
  // (frequency responses per operating point, deviation per event); empty
  // when the model has none for it.
  std::string loop_json;
};

// The page as a string. Throws ReportError when the data are inconsistent
// (series of the wrong length, unparsable figures).
std::string render_report(const ReportData& data);

// Writes the page to `path` as an OutputFile (bench/output): complete or not
// at all. Throws ReportError for inconsistent data, bench::OutputError when
// the file cannot be written.
void write_report(const std::string& path, const ReportData& data);

}  // namespace vsi::bench::report
