// The JSON text of the bench's documents: a byte that is not UTF-8 becomes
// U+FFFD instead of failing the write, and a number that is not finite or
// was not measured is null.
#include "bench/text/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using vsi::bench::append_json_numbers;
using vsi::bench::json_number;
using vsi::bench::json_text;

TEST(JsonText, BytesThatAreNotUtf8BecomeTheReplacementCharacter) {
  const nlohmann::json j = {{"file", "bad\xff\xfe.fmu"}, {"ok", "\xc2\xb5"}};
  const std::string text = json_text(j);
  EXPECT_EQ(text, "{\"file\":\"bad\xef\xbf\xbd\xef\xbf\xbd.fmu\",\"ok\":\"\xc2\xb5\"}");
  EXPECT_EQ(nlohmann::json::parse(text)["ok"], "\xc2\xb5");
  EXPECT_EQ(json_text({{"a", 1}}, 2), "{\n  \"a\": 1\n}");
}

TEST(JsonText, NumbersThatAreNotFiniteOrNotMeasuredAreNull) {
  EXPECT_EQ(json_number(0.25), nlohmann::json(0.25));
  EXPECT_EQ(json_number(-0.0).dump(), "-0.0");
  for (const double v : {std::nan(""), HUGE_VAL, -HUGE_VAL}) EXPECT_TRUE(json_number(v).is_null());
  EXPECT_TRUE(json_number(std::optional<double>{}).is_null());
  EXPECT_TRUE(json_number(std::optional<double>{NAN}).is_null());
  EXPECT_EQ(json_number(std::optional<double>{3.5}), nlohmann::json(3.5));
}

TEST(JsonText, LongArraysWithGivenDigitsReadBackAsJson) {
  std::string out;
  append_json_numbers(out, {0.0, 1.0, 311.00045321, -2.5e-7, std::nan(""), HUGE_VAL, 1e300}, 6);
  EXPECT_EQ(out, "[0,1,311,-2.5e-07,null,null,1e+300]");
  const nlohmann::json back = nlohmann::json::parse(out);
  EXPECT_EQ(back.size(), 7u);
  std::string empty;
  append_json_numbers(empty, std::vector<double>{}, 6);
  EXPECT_EQ(empty, "[]");
}

}  // namespace
