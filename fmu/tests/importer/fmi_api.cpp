/*
 * Fills a version's function table by expanding its name list into one lookup per function,
 * gathering the unresolved names instead of stopping at the first.
 */
#include "fmu/tests/importer/fmi_api.h"

namespace vsi::fmu::testing {
namespace {

template <class F>
void look_up(const SharedLibrary& lib, const char* name, F& f, std::string& missing) {
  f = lib.function<F>(name);
  // Names are joined by single spaces, as in "fmi3Reset fmi3DoStep".
  if (f == nullptr) missing += missing.empty() ? name : std::string(" ") + name;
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
