// Text from users and blocks quoted in one-line messages: printable ASCII and
// well-formed UTF-8 pass as they are; control bytes and every byte of a
// malformed sequence are written as \xNN; long text is cut with its length.
#include "bench/text/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vsi::bench::printable;
using vsi::bench::printable_name;

TEST(Printable, KeepsTextAndUtf8AndEscapesTheRest) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain name.toml", "plain name.toml"},
      {"L = 250 \xc2\xb5H", "L = 250 \xc2\xb5H"},                          // µ, two bytes
      {"\xe2\x82\xac \xf0\x9f\x94\x8c", "\xe2\x82\xac \xf0\x9f\x94\x8c"},  // three and four bytes
      {"a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},                               // control bytes, DEL
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b[31mred", "\\x1b[31mred"},               // a terminal escape is shown, not run
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},           // overlong, three bytes
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xc3", "\\xc3"},                             // cut off at the end
      {"\xc3(", "\\xc3("},                           // a lead byte without its follower
      {"\x80\xbf", "\\x80\\xbf"},                    // followers alone
      {"\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},  // a lead byte UTF-8 never uses
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.in;
}

TEST(Printable, CutsLongTextWithItsLength) {
  EXPECT_EQ(printable(std::string(40, 'x')), std::string(40, 'x'));
  EXPECT_EQ(printable(std::string(41, 'x')), std::string(40, 'x') + "... (41 bytes)");
  EXPECT_EQ(printable("abcdef", 3), "abc... (6 bytes)");
  // A multi-byte character is never split: the cut comes after it.
  EXPECT_EQ(printable("ab\xc2\xb5z", 3), "ab\xc2\xb5... (5 bytes)");
  EXPECT_EQ(printable_name(std::string(4096, 'n')), std::string(4096, 'n'));
  EXPECT_EQ(printable_name(std::string(5000, 'n')), std::string(4096, 'n') + "... (5000 bytes)");
}

}  // namespace
