// Files built into every page's writer: the script the bench's pages share
// (common.js), which each page's template places before the page's own
// script, and uPlot as installed by npm from package-lock.json.
#pragma once

#include <string_view>

namespace vsi::bench::page::assets {

std::string_view common_js();
std::string_view uplot_js();
std::string_view uplot_css();
std::string_view uplot_license();
std::string_view uplot_version();

}  // namespace vsi::bench::page::assets
