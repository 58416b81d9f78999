#include "bench/page/page_template.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// Knows @A@ (text with '@' in it, which must not be filled again) and @B@.
std::string fill(std::string_view tmpl) {
  return vsi::bench::page::fill_template(tmpl, 0, [](std::string& out, std::string_view name) {
    if (name == "A") {
      out += "x@B@y";
    } else if (name == "B") {
      out += "b";
    } else {
      return false;
    }
    return true;
  });
}

TEST(PageTemplate, FillsKnownPlaceholdersOnceAndLeavesEverythingElse) {
  const struct {
    std::string_view tmpl, page;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"<@B@>", "<b>"},
      {"@A@", "x@B@y"},  // inserted text is not scanned again
      {"@B@@B@", "bb"},
      {"a@b", "a@b"},                                  // a lone '@'
      {"@B", "@B"},                                    // no closing '@'
      {"user@example.org @B@", "user@example.org b"},  // unknown name "example.org "
      {"@@B@", "@b"},                                  // empty name
      {"50 @ 3 @B@", "50 @ 3 b"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill(c.tmpl), c.page) << c.tmpl;
}

TEST(PageTemplate, EscapesForScripts) {
  std::string out = "=";
  vsi::bench::page::append_script_safe(out, R"({"s":"</script><!-- <<"})");
  EXPECT_EQ(out, R"(={"s":"\u003c/script>\u003c!-- \u003c\u003c"})");
}

}  // namespace
