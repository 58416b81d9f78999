// The test importer as a program, for the Windows DLLs under Wine:
//   vsi_fmu_importer VERSION BINARY
// runs every walk of FMI version VERSION (3 or 2) on BINARY and prints one
// line per walk; exit 0 when all pass, 1 when one fails, 2 on bad usage.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fmu/tests/importer/driver.h"
#include "fmu/tests/importer/walks.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "3") != 0 && std::strcmp(argv[1], "2") != 0)) {
    std::fprintf(stderr, "usage: vsi_fmu_importer 3|2 BINARY\n");
    return 2;
  }
  const int version = argv[1][0] - '0';
  vsi::host::SharedLibrary lib;
  try {
    lib = vsi::host::SharedLibrary(argv[2]);
  } catch (const vsi::host::LoadError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::string error;
  std::unique_ptr<vsi::fmu::testing::Driver> d = version == 3
                                                     ? vsi::fmu::testing::fmi3_driver(lib, error)
                                                     : vsi::fmu::testing::fmi2_driver(lib, error);
  if (!d) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
    return 1;
  }
  int failed = 0;
  for (const auto& w : vsi::fmu::testing::walks()) {
    if (w.version != 0 && w.version != version) continue;
    const auto start = std::chrono::steady_clock::now();
    const std::string failures = w.run(*d);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s fmi%d %s (%.2f s)\n", failures.empty() ? "PASS" : "FAIL", version, w.name, s);
    if (!failures.empty()) {
      std::printf("%s", failures.c_str());
      ++failed;
    }
  }
  std::printf("%d of the walks failed\n", failed);
  return failed == 0 ? 0 : 1;
}
