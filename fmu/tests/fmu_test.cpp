// The FMUs' Linux binaries, unpacked from the built zips, driven by the
// test importer: every walk of importer/walks.cpp on each FMI version.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "fmu/tests/importer/driver.h"
#include "fmu/tests/importer/walks.h"

namespace {

using vsi::fmu::testing::Driver;
using vsi::fmu::testing::SharedLibrary;
using vsi::fmu::testing::Walk;

const std::string kUnpacked = VSI_FMU_UNPACKED;

std::string linux_binary(int version) {
  return kUnpacked + (version == 3 ? "/fmi3/binaries/x86_64-linux/vsi_servo.so"
                                   : "/fmi2/binaries/linux64/vsi_servo.so");
}

struct Case {
  int version;
  Walk walk;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (int version : {3, 2}) {
    for (const Walk& w : vsi::fmu::testing::walks()) {
      if (w.version == 0 || w.version == version) all.push_back({version, w});
    }
  }
  return all;
}

// Test names carry the version and walk; this keeps CTest's listing short.
void PrintTo(const Case& c, std::ostream* os) {
  *os << "fmi" << c.version << " " << c.walk.name;
}

class FmuWalk : public testing::TestWithParam<Case> {};

TEST_P(FmuWalk, Passes) {
  const Case& c = GetParam();
  const SharedLibrary lib(linux_binary(c.version));
  std::string error;
  std::unique_ptr<Driver> d = c.version == 3 ? vsi::fmu::testing::fmi3_driver(lib, error)
                                             : vsi::fmu::testing::fmi2_driver(lib, error);
  ASSERT_NE(d, nullptr) << error;
  EXPECT_EQ(c.walk.run(*d), "");
}

INSTANTIATE_TEST_SUITE_P(Binaries, FmuWalk, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                           return "fmi" + std::to_string(param.param.version) + "_" +
                                  param.param.walk.name;
                         });

// Both versions' binaries load into one process side by side and compute
// the same outputs.
TEST(FmuBinaries, BothVersionsInOneProcess) {
  const SharedLibrary three(linux_binary(3));
  const SharedLibrary two(linux_binary(2));
  std::string error;
  auto d3 = vsi::fmu::testing::fmi3_driver(three, error);
  auto d2 = vsi::fmu::testing::fmi2_driver(two, error);
  ASSERT_TRUE(d3 && d2) << error;
  void* a = d3->running("a");
  void* b = d2->running("b");
  ASSERT_TRUE(a && b);
  const std::uint32_t in_vr[6] = {1, 2, 3, 4, 5, 6};
  const std::uint32_t out_vr[6] = {7, 8, 9, 10, 11, 12};
  const double in[6] = {50.0, 200.0, 10e3, 400.0, 100.0, 5.0};
  double out3[6];
  double out2[6];
  for (int k = 0; k < 5000; ++k) {
    const double t = k * 1e-6;
    ASSERT_TRUE(d3->set(a, in_vr, 6, in) && d3->do_step(a, t, 1e-6));
    ASSERT_TRUE(d2->set(b, in_vr, 6, in) && d2->do_step(b, t, 1e-6));
    ASSERT_TRUE(d3->get(a, out_vr, 6, out3) && d2->get(b, out_vr, 6, out2));
    ASSERT_EQ(std::memcmp(out3, out2, sizeof out3), 0) << "at step " << k;
  }
  d3->free_instance(a);
  d2->free_instance(b);
}

// The zips hold what a user needs: the model description, the binaries of
// both platforms, the documentation and its licences.
TEST(FmuArchives, HoldTheirFiles) {
  namespace fs = std::filesystem;
  struct Layout {
    const char* dir;
    const char* linux_dir;
    const char* windows_dir;
  };
  for (const Layout& l :
       {Layout{"fmi3", "x86_64-linux", "x86_64-windows"}, Layout{"fmi2", "linux64", "win64"}}) {
    const fs::path root = fs::path(kUnpacked) / l.dir;
    for (const char* file : {"modelDescription.xml", "documentation/index.html",
                             "documentation/licenses/README.txt"}) {
      EXPECT_TRUE(fs::is_regular_file(root / file)) << l.dir << ": no " << file;
    }
    EXPECT_TRUE(fs::is_regular_file(root / "binaries" / l.linux_dir / "vsi_servo.so"));
    // The copyright files of the runtimes the binaries link in, which
    // licenses/README.txt names.
    EXPECT_TRUE(fs::is_regular_file(root / "documentation/licenses/gcc-runtime-copyright.txt"))
        << l.dir << ": no licence of the GCC runtime";
    if (VSI_FMU_HAS_WINDOWS) {
      EXPECT_TRUE(fs::is_regular_file(root / "binaries" / l.windows_dir / "vsi_servo.dll"))
          << l.dir << ": no Windows DLL";
      EXPECT_TRUE(fs::is_regular_file(root / "documentation/licenses/mingw-w64-copyright.txt"))
          << l.dir << ": no licence of the MinGW-w64 runtime";
    }
  }
}

}  // namespace
