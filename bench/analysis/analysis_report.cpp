#include "bench/analysis/analysis_report.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "bench/analysis/analysis_assets.h"
#include "bench/analysis/analysis_output.h"
#include "bench/report/assets.h"

namespace vsi::bench::analysis {
namespace {

// JSON for inside a <script> element: '<' only occurs in strings, where
// \u003c means the same, so neither "</script" nor "<!--" can appear.
std::string script_safe(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (const char ch : json) {
    if (ch == '<') {
      out += "\\u003c";
    } else {
      out += ch;
    }
  }
  return out;
}

std::string html_escape(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

}  // namespace

std::string render_analysis_report(const Scenario& sc, const ScenarioAnalysis& a,
                                   std::size_t map_points) {
  nlohmann::json data = analysis_json(sc, a);
  const RadiusMap m = radius_map(sc, a.gains, map_points, map_points);
  nlohmann::json radius = nlohmann::json::array();
  for (const double r : m.radius) radius.push_back(std::isfinite(r) ? nlohmann::json(r) : nullptr);
  data["map"] = {{"L", m.L}, {"C", m.C}, {"radius", radius}};
  data["table"] = analysis_table(sc, a);
  data["uplot_version"] = std::string(report::assets::uplot_version());
  const std::string title = "vsibench loop analysis: " + sc.source;

  const std::string_view tmpl = assets::analysis_html();
  std::string out;
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    const std::size_t at = tmpl.find('@', pos);
    const std::size_t close = at == std::string_view::npos ? at : tmpl.find('@', at + 1);
    if (close == std::string_view::npos) {
      out.append(tmpl.substr(pos));
      break;
    }
    out.append(tmpl.substr(pos, at - pos));
    const std::string_view name = tmpl.substr(at + 1, close - at - 1);
    if (name == "TITLE") {
      out += html_escape(title);
    } else if (name == "UPLOT_CSS") {
      out += report::assets::uplot_css();
    } else if (name == "PAGE_CSS") {
      out += assets::analysis_css();
    } else if (name == "DATA") {
      out += script_safe(data.dump());
    } else if (name == "UPLOT_JS") {
      out += "/* uPlot ";
      out += report::assets::uplot_version();
      out += ", inlined from the npm package 'uplot'.\n";
      out += report::assets::uplot_license();
      out += "*/\n";
      out += report::assets::uplot_js();
    } else if (name == "PAGE_JS") {
      out += assets::analysis_js();
    } else {
      out += '@';
      pos = at + 1;
      continue;
    }
    pos = close + 1;
  }
  return out;
}

}  // namespace vsi::bench::analysis
