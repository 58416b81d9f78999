// The analysis page's template, script and style, built into the writer.
#pragma once

#include <string_view>

namespace vsi::bench::analysis::assets {

std::string_view analysis_html();
std::string_view analysis_js();
std::string_view analysis_css();

}  // namespace vsi::bench::analysis::assets
