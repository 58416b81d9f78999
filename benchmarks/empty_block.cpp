// A block with the same entry and signature that does nothing: the floor
// against which the cost of a real call is measured.
#include "block/export.h"

extern "C" VSI_EXPORT void simuser(double /*t*/, double /*dt*/, const double* /*in*/,
                                   double* /*out*/) {}
