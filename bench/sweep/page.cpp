#include "bench/sweep/page.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "bench/report/assets.h"
#include "bench/sweep/sweep_assets.h"

namespace vsi::sweep {
namespace {

using Json = nlohmann::json;

Json num(double v) {
  return std::isfinite(v) ? Json(v) : Json();
}

std::string html_escape(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    if (ch == '&')
      out += "&amp;";
    else if (ch == '<')
      out += "&lt;";
    else if (ch == '>')
      out += "&gt;";
    else if (ch == '"')
      out += "&quot;";
    else
      out += ch;
  }
  return out;
}

// The page's data: the sweep as resolved, and the figures as columns (one
// array per figure, one entry per run), which keeps the page compact.
Json page_data(const Results& r) {
  const FigureLayout layout = figure_layout(r);
  const std::vector<std::string> cols = figure_columns(layout);
  Json runs = {{"point", Json::array()},   {"member", Json::array()}, {"failed", Json::array()},
               {"message", Json::array()}, {"swept", Json::object()}, {"figures", Json::object()}};
  for (const std::string& k : r.swept) runs["swept"][k] = Json::array();
  for (const std::string& k : cols) runs["figures"][k] = Json::array();
  std::uint64_t failed = 0;
  for (const RunResult& row : r.rows) {
    runs["point"].push_back(row.run / r.members);
    runs["member"].push_back(row.run % r.members);
    runs["failed"].push_back(row.failed);
    runs["message"].push_back(row.message);
    failed += row.failed ? 1 : 0;
    for (std::size_t i = 0; i < r.swept.size(); ++i) {
      const double v = row.swept[i];
      runs["swept"][r.swept[i]].push_back(std::isinf(v) ? Json("open") : num(v));
    }
    const std::vector<double> v = figure_values(layout, row);
    for (std::size_t i = 0; i < cols.size(); ++i) runs["figures"][cols[i]].push_back(num(v[i]));
  }
  Json points = {{"grid", Json::array()},   {"sample", Json::array()}, {"members", Json::array()},
                 {"failed", Json::array()}, {"swept", Json::object()}, {"median", Json::object()},
                 {"min", Json::object()},   {"max", Json::object()}};
  for (const std::string& k : r.swept) points["swept"][k] = Json::array();
  for (const std::string& k : cols) {
    for (const char* s : {"median", "min", "max"}) points[s][k] = Json::array();
  }
  for (const PointStats& ps : point_stats(r)) {
    points["grid"].push_back(ps.id.grid);
    points["sample"].push_back(ps.id.sample);
    points["members"].push_back(ps.members);
    points["failed"].push_back(ps.failed);
    points["unstable"].push_back(ps.predicted_unstable);
    for (std::size_t i = 0; i < r.swept.size(); ++i) {
      const double v = ps.first->swept[i];
      points["swept"][r.swept[i]].push_back(std::isinf(v) ? Json("open") : num(v));
    }
    for (std::size_t c = 0; c < cols.size(); ++c) {
      points["median"][cols[c]].push_back(num(ps.stats[c][0]));
      points["min"][cols[c]].push_back(num(ps.stats[c][1]));
      points["max"][cols[c]].push_back(num(ps.stats[c][2]));
    }
  }
  return {{"title", "vsibench sweep"},
          {"points", points},
          {"sweep", r.resolved},
          {"fingerprint", r.fingerprint},
          {"engine", r.engine},
          {"library", r.library},
          {"sweep_file", r.sweep_text},
          {"swept", r.swept},
          {"figures", cols},
          {"members", r.members},
          {"samples", r.samples},
          {"failed", failed},
          {"runs", runs}};
}

}  // namespace

std::string sweep_page(const Results& r) {
  std::string data = page_data(r).dump();
  // Inside a <script> element: no '<' at all ("</script" would end it).
  std::string safe;
  safe.reserve(data.size());
  for (const char c : data) {
    if (c == '<')
      safe += "\\u003c";
    else
      safe += c;
  }
  const std::string_view tmpl = assets::sweep_html();
  std::string out;
  out.reserve(tmpl.size() + safe.size() + report::assets::uplot_js().size() + 65536);
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    const std::size_t at = tmpl.find('@', pos);
    if (at == std::string_view::npos) {
      out.append(tmpl.substr(pos));
      break;
    }
    out.append(tmpl.substr(pos, at - pos));
    const std::size_t close = tmpl.find('@', at + 1);
    const std::string_view name =
        close == std::string_view::npos ? std::string_view{} : tmpl.substr(at + 1, close - at - 1);
    if (name == "TITLE") {
      out += html_escape("vsibench sweep");
    } else if (name == "UPLOT_CSS") {
      out += report::assets::uplot_css();
    } else if (name == "REPORT_CSS") {
      out += report::assets::report_css();
    } else if (name == "SWEEP_CSS") {
      out += assets::sweep_css();
    } else if (name == "DATA") {
      out += safe;
    } else if (name == "UPLOT_JS") {
      out += "/* uPlot ";
      out += report::assets::uplot_version();
      out += ", inlined from the npm package 'uplot'.\n";
      out += report::assets::uplot_license();
      out += "*/\n";
      out += report::assets::uplot_js();
    } else if (name == "SWEEP_JS") {
      out += assets::sweep_js();
    } else {
      out += '@';
      pos = at + 1;
      continue;
    }
    pos = close + 1;
  }
  return out;
}

}  // namespace vsi::sweep
