/*
 * Builds page text by appending to one string. fill_template copies the template up to each '@'
 * and lets the callback write the replacement straight into the output; the other two functions
 * append script content, and suit use from such a callback.
 */
#include "bench/page/page_template.h"

#include "bench/page/page_assets.h"

namespace vsi::bench::page {

std::string fill_template(std::string_view tmpl, std::size_t reserve, const FillPlaceholder& fill) {
  std::string out;
  out.reserve(reserve);
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    const std::size_t at = tmpl.find('@', pos);
    if (at == std::string_view::npos) {
      out.append(tmpl.substr(pos));
      break;
    }
    out.append(tmpl.substr(pos, at - pos));
    const std::size_t close = tmpl.find('@', at + 1);
    if (close == std::string_view::npos || !fill(out, tmpl.substr(at + 1, close - at - 1))) {
      // Only the opening '@' is passed over, since the closing one may open a real placeholder:
      // "@@B@" has an empty name first, then yields "@b".
      out += '@';
      pos = at + 1;
      continue;
    }
    pos = close + 1;
  }
  return out;
}

void append_script_safe(std::string& out, std::string_view json) {
  for (std::size_t at = json.find('<'); at != std::string_view::npos; at = json.find('<')) {
    out.append(json.substr(0, at)).append("\\u003c");
    json.remove_prefix(at + 1);
  }
  out.append(json);
}

void append_uplot_js(std::string& out) {
  out += "/* uPlot ";
  out += assets::uplot_version();
  out += ", inlined from the npm package 'uplot'.\n";
  out += assets::uplot_license();
  out += "*/\n";
  out += assets::uplot_js();
}

}  // namespace vsi::bench::page
