// MAT files: the size the 2 GiB check computes is the size written, the columns read
// back bit for bit, text becomes UTF-16 as MATLAB keeps it, and a file not committed leaves
// nothing behind.
#include "bench/mat/mat_file.h"

#include <gtest/gtest.h>
#include <matio.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>

namespace {

using namespace vsi::bench;
namespace fs = std::filesystem;

fs::path fresh_dir(const char* name) {
  const fs::path d =
      fs::temp_directory_path() / ("vsi_mat_test_" + std::to_string(::getpid())) / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

TEST(MatFile, ColumnsReadBackBitForBitAndTheSizeIsAsComputed) {
  const fs::path d = fresh_dir("columns");
  const std::string path = (d / "out.mat").string();
  const std::vector<double> values = {
      0.0,      -0.0,      1.0 / 3.0, std::numeric_limits<double>::quiet_NaN(),
      HUGE_VAL, -HUGE_VAL, 5e-324,    1.7976931348623157e308};
  {
    MatColumns m(path, {"t", "signal_name"}, values.size());
    std::vector<double> t(values.size());
    for (std::size_t r = 0; r < t.size(); ++r) t[r] = static_cast<double>(r);
    m.append(0, t.data(), t.size());
    // In two pieces, the second taking every other value of its source.
    m.append(1, values.data(), 3);
    const std::vector<double> rest = {values[3], 7.0,       values[4], 7.0,      values[5],
                                      7.0,       values[6], 7.0,       values[7]};
    m.append(1, rest.data(), 5, 2);
    m.commit({{"scenario", "[run]\n# Ω\n"}, {"figures", "{}"}});
  }
  EXPECT_EQ(fs::file_size(path), mat_file_bytes({"t", "signal_name"}, values.size(),
                                                {{"scenario", 10}, {"figures", 2}}));
  EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 1);  // nothing else
  mat_t* mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  ASSERT_NE(mat, nullptr);
  matvar_t* v = Mat_VarRead(mat, "signal_name");
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->class_type, MAT_C_DOUBLE);
  ASSERT_EQ(v->dims[0], values.size());
  const auto* got = static_cast<const double*>(v->data);
  for (std::size_t r = 0; r < values.size(); ++r) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[r]), std::bit_cast<std::uint64_t>(values[r])) << r;
  }
  Mat_VarFree(v);
  matvar_t* s = Mat_VarRead(mat, "scenario");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->class_type, MAT_C_CHAR);
  EXPECT_EQ(s->dims[1], 10u);
  Mat_VarFree(s);
  Mat_Close(mat);
}

TEST(MatFile, NotCommittedLeavesNothing) {
  const fs::path d = fresh_dir("uncommitted");
  { MatColumns m((d / "out.mat").string(), {"t"}, 1000); }
  EXPECT_TRUE(fs::is_empty(d));
}

TEST(MatFile, TextAsUtf16) {
  const struct {
    std::string in;
    std::vector<std::uint16_t> out;
  } cases[] = {
      {"a=1", {'a', '=', '1'}},
      {"\xCE\xA9", {0x03A9}},          // Ω
      {"\xE2\x80\x94", {0x2014}},      // —
      {"\xF0\x9F\x98\x80", {0xFFFD}},  // beyond the BMP
      {"\xFF"
       "a",
       {0xFFFD, 'a'}},                             // not UTF-8
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},              // overlong
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // a surrogate
      {"\xCE", {0xFFFD}},                          // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_of(c.in), c.out) << c.in;
}

TEST(MatFile, RefusedAbove2GiBOrShortOfRows) {
  const fs::path d = fresh_dir("large");
  const std::string path = (d / "out.mat").string();
  // 2^31 bytes of columns alone: over the limit once the header is added.
  EXPECT_THROW(MatColumns(path, {"t"}, kMatFileLimit / 8), OutputError);
  EXPECT_TRUE(fs::is_empty(d));
  // A column short of rows is no file either.
  MatColumns m(path, {"t"}, 3);
  const double one = 1.0;
  m.append(0, &one, 1);
  EXPECT_THROW(m.commit({}), OutputError);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
