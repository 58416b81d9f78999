/*
 * Renders a run's data into one HTML page, as a string or as a file. The data are validated first,
 * because the code that serialises them indexes the series by channel without checking bounds. The
 * page template is then filled placeholder by placeholder; the data placeholder receives one JSON
 * object, whose small part is built as a JSON tree and whose long arrays are appended as text
 * straight to the page. Inconsistent data or unparsable embedded JSON end in a ReportError before
 * an output file is opened.
 */
#include "bench/report/report.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>

#include "bench/figures/figure_table_json.h"
#include "bench/output/output_file.h"
#include "bench/page/page_assets.h"
#include "bench/page/page_template.h"
#include "bench/report/assets.h"
#include "bench/text/json_text.h"
#include "bench/text/markup.h"

namespace vsi::bench::report {
namespace {

using Json = nlohmann::json;

// A JSON array of numbers with six significant digits (null, which the plots draw as a gap,
// where one is not finite).
void append_numbers(std::string& out, const std::vector<double>& v, int digits = 6) {
  append_json_numbers(out, v, digits);
}

// The message is built by the caller even when `ok` holds, so its arguments must be valid to
// evaluate in either case.
void check(bool ok, const std::string& what) {
  if (!ok) throw ReportError("report data: " + what);
}

void validate(const ReportData& d) {
  const std::size_t nc = d.channels.size();
  check(nc > 0, "no channels");
  // NaN already fails the comparison with zero; isfinite is there for infinity.
  check(d.dt > 0.0 && std::isfinite(d.dt), "the step length must be positive");
  check(d.duration > 0.0 && std::isfinite(d.duration), "the duration must be positive");
  const Overview& ov = d.overview;
  check(ov.steps_per_column > 0 && ov.column_s > 0.0, "the overview has no column width");
  check(ov.values.size() == nc,
        fmt::format("the overview has {} channels, expected {}", ov.values.size(), nc));
  for (std::size_t c = 0; c < nc; ++c) {
    // Two values per column, the minimum and the maximum: 100 columns need 200 values in each
    // channel.
    check(ov.values[c].size() == 2 * ov.start.size(),
          fmt::format("overview channel '{}' has {} values for {} columns", d.channels[c].key,
                      ov.values[c].size(), ov.start.size()));
  }
  double last_end = -1.0;
  for (const FullResWindow& w : d.windows) {
    check(w.values.size() == nc,
          fmt::format("window '{}' has {} channels, expected {}", w.label, w.values.size(), nc));
    for (std::size_t c = 0; c < nc; ++c) {
      // size() is the length of the window's first channel, so this holds the others to that
      // length.
      check(w.values[c].size() == w.size(),
            fmt::format("window '{}' channel '{}' has {} samples, expected {}", w.label,
                        d.channels[c].key, w.values[c].size(), w.size()));
    }
    check(w.dt > 0.0, fmt::format("window '{}' has no step length", w.label));
    // Windows may touch but not overlap: 8 samples of 0.25 s from t0 = 0 end at 2.0, so the next
    // may start at 2.0 but not at 1.75.
    check(w.t0 >= last_end, fmt::format("window '{}' overlaps the one before it", w.label));
    last_end = w.t0 + static_cast<double>(w.size()) * w.dt;
  }
}

// Appends the page's data block: the metadata through nlohmann (made safe
// for a <script> element), the bulky arrays directly, with six significant
// digits. Numbers hold no '<', so they need no escaping.
void append_data(std::string& out, const ReportData& d) {
  Json meta;
  meta["title"] = d.title;
  meta["run_info"] = Json::array();
  // Each pair becomes a two-element array, which keeps the order and any repeated names; an object
  // would not.
  for (const auto& [k, v] : d.run_info) meta["run_info"].push_back({k, v});
  meta["scenario"] = {{"source", d.scenario_source}, {"toml", d.scenario_toml}};
  try {
    // Parsing the text, rather than pasting it in, rejects malformed figures and lets them go
    // through the same script escaping as the rest of the metadata. Empty text becomes an empty
    // object, whereas empty loop text below becomes null.
    meta["figures"] = d.figures_json.empty() ? Json::object() : Json::parse(d.figures_json);
  } catch (const Json::parse_error& e) {
    throw ReportError(std::string("report data: the figures are not valid JSON: ") + e.what());
  }
  meta["known_figures"] = vsi::bench::figure_table_json();
  meta["warnings"] = d.warnings;
  meta["dt"] = d.dt;
  meta["duration"] = d.duration;
  meta["vbase"] = d.vbase;
  meta["uplot_version"] = std::string(page::assets::uplot_version());
  meta["channels"] = Json::array();
  for (const Channel& c : d.channels) {
    meta["channels"].push_back({{"key", c.key}, {"label", c.label}, {"unit", c.unit}});
  }
  meta["events"] = Json::array();
  for (const Marker& e : d.events) meta["events"].push_back({{"time", e.time}, {"label", e.label}});
  meta["steady"] = Json::array();
  for (const ShadedWindow& w : d.steady) {
    Json h = Json::array();
    for (const double a : w.harmonics_v) {
      h.push_back(json_number(a));
    }
    meta["steady"].push_back(
        {{"start", w.start}, {"end", w.end}, {"label", w.label}, {"harmonics_v", h}});
  }
  // The spectra beside the windows, one for each, in their order.
  meta["spectra"] = Json::array();
  for (const ShadedWindow& w : d.steady) {
    Json amplitude = Json::array();
    for (const double a : w.spectrum.amplitude) {
      amplitude.push_back(json_number(a));
    }
    // A window without a spectrum still gets an entry, with an empty array, so an index means the
    // same window in both lists.
    meta["spectra"].push_back({{"bin_hz", w.spectrum.bin_hz}, {"amplitude_v", amplitude}});
  }
  const SpectrumScale& sp = d.spectrum_scale;
  meta["spectrum_scale"] = {{"fundamental_hz", sp.fundamental_hz},
                            {"fs_hz", sp.fs_hz},
                            {"carrier_hz", sp.carrier_hz},
                            {"thd_harmonics", sp.thd_harmonics}};
  try {
    meta["loop"] = d.loop_json.empty() ? Json(nullptr) : Json::parse(d.loop_json);
  } catch (const Json::parse_error& e) {
    throw ReportError(std::string("report data: the loop responses are not valid JSON: ") +
                      e.what());
  }

  std::string head = json_text(meta);
  // Without its closing brace, {"dt":1} becomes {"dt":1 and the members below can follow after a
  // comma. The text must therefore end in the brace itself, and the last append in this function
  // closes the object again.
  head.pop_back();  // reopen the object
  page::append_script_safe(out, head);
  const Overview& ov = d.overview;
  fmt::format_to(std::back_inserter(out),
                 ",\"overview\":{{\"steps_per_column\":{},\"column_s\":{:.17g},\"start\":",
                 ov.steps_per_column, ov.column_s);
  // Six digits would turn a start of 1.2345678 s into 1.23457, off by 2.2 us; twelve keep such a
  // start exact.
  append_numbers(out, ov.start, 12);
  out += ",\"values\":{";
  for (std::size_t c = 0; c < d.channels.size(); ++c) {
    if (c > 0) out += ',';
    page::append_script_safe(out, json_text(Json(d.channels[c].key)));
    out += ':';
    append_numbers(out, ov.values[c]);
  }
  out += "}},\"windows\":[";
  for (std::size_t i = 0; i < d.windows.size(); ++i) {
    const FullResWindow& w = d.windows[i];
    if (i > 0) out += ',';
    out += "{\"label\":";
    page::append_script_safe(out, json_text(Json(w.label)));
    fmt::format_to(std::back_inserter(out), ",\"t0\":{:.17g},\"dt\":{:.17g},\"n\":{},", w.t0, w.dt,
                   w.size());
    out += "\"values\":{";
    for (std::size_t c = 0; c < d.channels.size(); ++c) {
      if (c > 0) out += ',';
      page::append_script_safe(out, json_text(Json(d.channels[c].key)));
      out += ':';
      append_numbers(out, w.values[c]);
    }
    out += "}}";
  }
  out += "]}";
}

// The page: the report template with the run's data, its script and style
// and uPlot filled in.
std::string fill_page(const ReportData& d) {
  // About ten bytes a sample; the page is built without reallocating.
  std::size_t samples = d.overview.start.size() * (1 + 2 * d.channels.size());
  for (const FullResWindow& w : d.windows) samples += w.size() * d.channels.size();
  const std::string_view tmpl = assets::report_html();
  // About 10 bytes per number plus 64 KiB of slack on top of the assets. For example, 4000
  // overview columns of 6 channels hold 4000 * 13 = 52000 numbers, or 520000 bytes.
  const std::size_t reserve = tmpl.size() + page::assets::uplot_js().size() +
                              page::assets::common_js().size() + assets::report_js().size() +
                              10 * samples + 65536;
  return page::fill_template(tmpl, reserve, [&d](std::string& out, std::string_view name) {
    // The title lands in markup and gets markup escaping, while append_data escapes its strings
    // for a script element.
    if (name == "TITLE") {
      out += markup_escape(d.title);
    } else if (name == "UPLOT_CSS") {
      out += page::assets::uplot_css();
    } else if (name == "REPORT_CSS") {
      out += assets::report_css();
    } else if (name == "DATA") {
      append_data(out, d);
    } else if (name == "UPLOT_JS") {
      page::append_uplot_js(out);
    } else if (name == "COMMON_JS") {
      out += page::assets::common_js();
    } else if (name == "REPORT_JS") {
      out += assets::report_js();
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace

std::string render_report(const ReportData& data) {
  validate(data);
  return fill_page(data);
}

void write_report(const std::string& path, const ReportData& data) {
  // Rendered before the output file is created, so a ReportError leaves nothing begun at `path`.
  const std::string page = render_report(data);
  bench::OutputFile file(path);
  file.write(page);
  file.commit();
}

}  // namespace vsi::bench::report
