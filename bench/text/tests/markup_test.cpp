// Text in HTML and XML: the characters that end an attribute or start markup become entities.
#include "bench/text/markup.h"

#include <gtest/gtest.h>

TEST(Markup, EscapesWhatEndsAnAttributeOrStartsMarkup) {
  EXPECT_EQ(vsi::bench::markup_escape(R"(a<b>&"c'd)"), "a&lt;b&gt;&amp;&quot;c'd");
  EXPECT_EQ(vsi::bench::markup_escape("&amp;"), "&amp;amp;");  // escaped once more, never skipped
  EXPECT_EQ(vsi::bench::markup_escape("L = 250 \xc2\xb5H"), "L = 250 \xc2\xb5H");
}
