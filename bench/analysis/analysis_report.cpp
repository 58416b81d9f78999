/*
 * Turns a loop analysis or a gain design into one HTML page by filling the named slots of a
 * template. Both public functions build a JSON document, add its table and pass it to render_page,
 * which adds the radius map, serialises the result and fills the slots.
 */
#include "bench/analysis/analysis_report.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "bench/analysis/analysis_assets.h"
#include "bench/analysis/analysis_output.h"
#include "bench/page/page_assets.h"
#include "bench/page/page_template.h"
#include "bench/text/json_text.h"
#include "bench/text/markup.h"

namespace vsi::bench::analysis {

namespace {

// The page with `data` (an analysis document) and the radius map of its gains.
std::string render_page(const Scenario& sc, const Gains& gains, nlohmann::json data,
                        const std::string& title, std::size_t map_points) {
  // The same count serves both axes, so the work grows with its square: the default 200 gives
  // 40,000 map points.
  data["map"] = radius_map_json(radius_map(sc, gains, map_points, map_points));
  data["uplot_version"] = std::string(page::assets::uplot_version());

  // Serialised only once the map and version are in, as later changes to data would not reach the
  // page.
  const std::string json = json_text(data);
  const auto fill = [&](std::string& out, std::string_view name) {
    if (name == "TITLE") {
      out += markup_escape(title);
    } else if (name == "UPLOT_CSS") {
      out += page::assets::uplot_css();
    } else if (name == "PAGE_CSS") {
      out += assets::analysis_css();
    } else if (name == "DATA") {
      // A closing script tag inside a JSON string would end an HTML script element early, so the
      // text is not appended raw.
      page::append_script_safe(out, json);
    } else if (name == "UPLOT_JS") {
      page::append_uplot_js(out);
    } else if (name == "COMMON_JS") {
      out += page::assets::common_js();
    } else if (name == "PAGE_JS") {
      out += assets::analysis_js();
    } else {
      // An unknown name leaves out untouched.
      return false;
    }
    return true;
  };
  const std::string_view tmpl = assets::analysis_html();
  return page::fill_template(
      tmpl, tmpl.size() + json.size() + page::assets::uplot_js().size() + 65536, fill);
}

}  // namespace

std::string render_analysis_report(const Scenario& sc, const ScenarioAnalysis& a,
                                   std::size_t map_points) {
  nlohmann::json data = analysis_json(sc, a);
  data["table"] = analysis_table(sc, a);
  return render_page(sc, a.gains, std::move(data), "vsibench loop analysis: " + sc.source,
                     map_points);
}

std::string render_design_report(const Scenario& sc, const Design& d, std::size_t map_points) {
  nlohmann::json data = design_json(sc, d);
  data["table"] = design_table(sc, d);
  // The poles of the gains the scenario runs today, at the same points.
  const ScenarioAnalysis before = analyse(sc, scenario_gains(sc), /*ranges=*/false);
  // Nested under its own key, so these figures cannot overwrite the design's.
  data["previous"] = analysis_json(sc, before);
  // The map is drawn for the designed gains, not for those in before.
  return render_page(sc, d.analysis.gains, std::move(data), "vsibench gain design: " + sc.source,
                     map_points);
}

}  // namespace vsi::bench::analysis
