// The version as text in the binary's file, so that `strings FILE` names the
// release a library or program comes from, whatever it exports.
#include "vsi/version.h"

namespace {
[[gnu::used]] constexpr char kIdent[] = "vsi-servo " VSI_SERVO_VERSION;
}  // namespace
