// The version as text in the binary's file, so that `strings FILE` names the
// release a library, model, FMU binary, firmware image or program comes
// from, whatever it exports; a build with designed gains (VSI_GAINS_DIGEST)
// also names their digest: "vsi-servo 1.2.0 gains 3f2a9c1d".
#include "vsi/version.h"

#if defined(VSI_GAINS_DIGEST)
#define VSI_IDENT_TEXT "vsi-servo " VSI_SERVO_VERSION " gains " VSI_GAINS_DIGEST
#else
#define VSI_IDENT_TEXT "vsi-servo " VSI_SERVO_VERSION
#endif

// In a firmware image the text has a section of its own, which the linker
// script keeps although no code reads it.
#if defined(VSI_PIL_TARGET)
#define VSI_IDENT_PLACE [[gnu::used, gnu::section(".vsi_ident")]]
#else
#define VSI_IDENT_PLACE [[gnu::used]]
#endif

namespace {
VSI_IDENT_PLACE constexpr char kIdent[] = VSI_IDENT_TEXT;
}  // namespace
