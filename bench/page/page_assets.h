// The script the bench's pages share (common.js), built into the writers;
// each page's template places it before the page's own script.
#pragma once

#include <string_view>

namespace vsi::bench::page::assets {

std::string_view common_js();

}  // namespace vsi::bench::page::assets
