#include "fmu/tests/importer/fmi_api.h"

#include <cstring>

namespace vsi::fmu::testing {
namespace {

template <class F>
void look_up(const SharedLibrary& lib, const char* name, F& f, std::string& missing) {
  void* p = lib.symbol(name);
  if (p == nullptr) {
    missing += missing.empty() ? name : std::string(" ") + name;
    return;
  }
  static_assert(sizeof f == sizeof p);
  std::memcpy(&f, &p, sizeof f);  // a data pointer to a function pointer, as dlsym's result
}

}  // namespace

#define VSI_FMI_LOOK_UP(name) look_up(lib, #name, name, missing);

bool Fmi3Api::load(const SharedLibrary& lib, std::string& missing) {
  missing.clear();
  VSI_FMI3_FUNCTIONS(VSI_FMI_LOOK_UP)
  return missing.empty();
}

bool Fmi2Api::load(const SharedLibrary& lib, std::string& missing) {
  missing.clear();
  VSI_FMI2_FUNCTIONS(VSI_FMI_LOOK_UP)
  return missing.empty();
}

}  // namespace vsi::fmu::testing
