// A loadable library without simuser, for the host's error path.
#include "block/export.h"

extern "C" VSI_EXPORT int not_the_entry() {
  return 1;
}
