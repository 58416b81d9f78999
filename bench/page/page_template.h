// What every offline page of the bench shares (the run's report, the loop
// analysis, the sweep): a template with @NAME@ placeholders filled in one
// pass, text escaped for HTML, JSON made safe inside a <script> element and
// uPlot inlined with its licence.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vsi::bench::page {

// Appends to `out` the text for placeholder `name`; false, appending
// nothing, for a name the page does not know.
using FillPlaceholder = std::function<bool(std::string& out, std::string_view name)>;

// The template with each @NAME@ replaced by what `fill` appends; unknown
// names and a lone '@' stay as they are, and inserted text is never scanned
// again. `reserve` is the expected size of the page.
std::string fill_template(std::string_view tmpl, std::size_t reserve, const FillPlaceholder& fill);

// Appends JSON for inside a <script> element: every '<' (only JSON strings
// hold one) as \u003c, which means the same, so neither "</script" nor
// "<!--" can end or confuse the element.
void append_script_safe(std::string& out, std::string_view json);

// Appends uPlot's script, headed by a comment with its version and licence.
void append_uplot_js(std::string& out);

}  // namespace vsi::bench::page
