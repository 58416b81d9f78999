// The exported entry: one call of the block core on the module's one state.
#include "block/simuser.h"

#include <array>

#include "block/contract.h"
#include "block/core.h"
#include "block/start_record.h"

namespace {
// One record per loaded module, in its initial values before any code runs
// (another build's parameters in a library built with them).
constinit vsi::BlockState g_state = vsi::kStartRecord;
}  // namespace

// The parameters this build's record starts from, in the contract's order:
// hosts read them (a library's symbol, a firmware image's ELF symbol) to
// know the gains the block runs and to check a [block] section against
// them. In a firmware image the record has a section of its own, kept by
// the linker script, so that the block's own code and data stay what they
// measure.
// (GNU attribute syntax, which may follow VSI_EXPORT's in either compiler; a [[...]] list may
// not stand after it in clang.)
#if defined(VSI_PIL_TARGET)
#define VSI_RECORD_PLACE __attribute__((used, section(".vsi_record")))
#else
#define VSI_RECORD_PLACE __attribute__((used))
#endif
extern "C" VSI_EXPORT VSI_RECORD_PLACE constinit const std::array<double, vsi::kParameterCount>
    vsi_servo_parameters = vsi::parameters_of(vsi::kStartRecord);

extern "C" VSI_EXPORT void simuser(double t, double dt, const double* in, double* out) {
  vsi::step(g_state, t, dt, in, out);
}
