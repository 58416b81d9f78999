// Files built into the report writer: the page template with its script
// and style (uPlot and the common script are bench/page's).
#pragma once

#include <string_view>

namespace vsi::bench::report::assets {

std::string_view report_html();
std::string_view report_js();
std::string_view report_css();

}  // namespace vsi::bench::report::assets
