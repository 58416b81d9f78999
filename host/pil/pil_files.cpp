/*
 * Locates a PIL file by probing the disk upward from the running executable on each call.
 */
#include "host/pil/pil_files.h"

#include <filesystem>
#include <system_error>

namespace vsi::host {

std::string pil_file(std::string_view name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the search starts at the current working directory instead.
  const fs::path dir = ec ? fs::current_path(ec) : self.parent_path();
  fs::path base = dir;
  for (int up = 0; up <= 3; ++up) {
    const fs::path candidate = base / "firmware" / fs::path(name);
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
    base = base.parent_path();
  }
  return (dir / "firmware" / fs::path(name)).string();
}

}  // namespace vsi::host
