// Where the PIL files are for the program that runs: the firmware images
// and the instruction-counting QEMU plugin lie in a folder firmware/ beside
// the program (the release bundle) or up to three levels above it (a build
// tree, whose programs are in bench/cli/, benchmarks/ or host/pil/tests/). No path of the
// build is compiled in, so a bundle copied anywhere finds its own files.
#pragma once

#include <string>
#include <string_view>

namespace vsi::host {

// The file firmware/`name` nearest the running program; when there is none,
// the path beside it where the bundle would hold it (for the message that
// says it cannot be opened).
std::string pil_file(std::string_view name);

// The counting plugin, firmware/profile/libvsi_count_calls.so.
inline std::string count_plugin_file() {
  return pil_file("profile/libvsi_count_calls.so");
}

}  // namespace vsi::host
