#include "bench/ngspice/startup_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench/ngspice/ngspice_library.h"

namespace vsi::bench::ngspice {
namespace {

std::atomic<bool> hidden{false};

// The user's $SPICE_SCRIPTS, put back after ngspice has started.
std::optional<std::string> saved_scripts;

// Calls ngspice's own switches where the library has them.
void call_if_present(const char* name) {
  using Switch = int (*)();
  if (const Switch f = optional_function<Switch>(name)) f();
}

}  // namespace

bool is_startup_file(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last == "spinit" || last == ".spiceinit";
}

StartupFilesHidden::StartupFilesHidden() {
  call_if_present("ngSpice_nospinit");
  call_if_present("ngSpice_nospiceinit");
  // ngspice opens spinit in $SPICE_SCRIPTS without asking first; /dev/null/spinit is no file
  // on any system.
  const char* scripts = std::getenv("SPICE_SCRIPTS");
  saved_scripts = scripts != nullptr ? std::optional<std::string>(scripts) : std::nullopt;
  ::setenv("SPICE_SCRIPTS", "/dev/null", 1);
  hidden.store(true);
}

StartupFilesHidden::~StartupFilesHidden() {
  hidden.store(false);
  if (saved_scripts) {
    ::setenv("SPICE_SCRIPTS", saved_scripts->c_str(), 1);
  } else {
    ::unsetenv("SPICE_SCRIPTS");
  }
}

}  // namespace vsi::bench::ngspice

// access() for the whole process, as the C library's, except that ngspice's start-up files do
// not exist while they are hidden. The executable's definition comes first in the dynamic
// linker's search, so this is the access() that libngspice calls.
extern "C" int access(const char* path, int mode) noexcept {
  if (vsi::bench::ngspice::hidden.load() && vsi::bench::ngspice::is_startup_file(path)) {
    errno = ENOENT;
    return -1;
  }
  return ::faccessat(AT_FDCWD, path, mode, 0);
}
