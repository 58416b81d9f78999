// Runs fuzz cases from files through the same checks as the fuzzer, without
// libFuzzer: the committed corpus and the regression cases in the test suite.
//   block_fuzz_replay PATH...   (files, or directories of case files)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "block/fuzz/fuzz_case.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH...  (case files or directories of them)\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path p(argv[i]);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      for (const auto& e : fs::directory_iterator(p)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
    } else if (fs::is_regular_file(p, ec)) {
      files.push_back(p);
    } else {
      std::fprintf(stderr, "no such case file or directory: '%s'\n", argv[i]);
      return 2;
    }
  }
  std::sort(files.begin(), files.end());

  int failed = 0;
  for (const auto& f : files) {
    std::ifstream is(f, std::ios::binary);
    if (!is) {
      std::fprintf(stderr, "cannot read case file '%s'\n", f.c_str());
      return 2;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(is)),
                                  std::istreambuf_iterator<char>());
    const std::string failure =
        vsi::fuzz::run_case(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (!failure.empty()) {
      std::fprintf(stderr, "FAIL %s: %s\n", f.c_str(), failure.c_str());
      ++failed;
    }
  }
  std::printf("%zu cases, %d failed\n", files.size(), failed);
  return failed == 0 ? 0 : 1;
}
