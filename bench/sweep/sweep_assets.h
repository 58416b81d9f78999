// The sweep page's template, script and style, built into the bench.
#pragma once

#include <string_view>

namespace vsi::bench::sweep::assets {

std::string_view sweep_html();
std::string_view sweep_js();
std::string_view sweep_css();

}  // namespace vsi::bench::sweep::assets
