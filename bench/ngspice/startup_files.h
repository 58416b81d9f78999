// ngspice's start-up files, kept from it.
//
// When it starts, ngspice's library runs the commands of a system file (spinit, in its
// scripts folder or $SPICE_SCRIPTS) and of the user's .spiceinit (in the current folder,
// else the home folder). A file of commands found there could run anything, and would make
// the same netlist give another result on another machine. ngspice 39 has no switch to skip
// them. It opens spinit in $SPICE_SCRIPTS, so while StartupFilesHidden is alive that points
// at a folder that cannot exist; it asks whether a .spiceinit exists with access(), so the
// bench answers that call for these names itself: there is no such file. (A later ngspice
// that offers ngSpice_nospinit and ngSpice_nospiceinit is told so as well.)
#pragma once

#include <string_view>

namespace vsi::bench::ngspice {

// While alive, ngspice finds neither spinit nor .spiceinit. Only for the call of ngSpice_Init.
class StartupFilesHidden {
 public:
  StartupFilesHidden();
  ~StartupFilesHidden();
  StartupFilesHidden(const StartupFilesHidden&) = delete;
  StartupFilesHidden& operator=(const StartupFilesHidden&) = delete;
};

// Whether `path` names one of ngspice's start-up files (its last component is spinit or
// .spiceinit).
bool is_startup_file(std::string_view path);

}  // namespace vsi::bench::ngspice
