// Files built into the report writer: the page template with its script
// and style, and uPlot as installed by npm from package-lock.json.
#pragma once

#include <string_view>

namespace vsi::bench::report::assets {

std::string_view report_html();
std::string_view report_js();
std::string_view report_css();
std::string_view uplot_js();
std::string_view uplot_css();
std::string_view uplot_license();
std::string_view uplot_version();

}  // namespace vsi::bench::report::assets
