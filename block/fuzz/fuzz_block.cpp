// libFuzzer entry: each input is one case of fuzz_case.h; a failed check
// aborts, so libFuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "block/fuzz/fuzz_case.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure = vsi::fuzz::run_case(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "block check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
