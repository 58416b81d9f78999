// Telling the files of a run apart: what writing to a path reaches, and outputs that would
// destroy an input or another output.
//
// A path names a file through links and "..": two paths may be one file, and an output path
// may not exist yet. So files are compared by identity (device and inode, links followed)
// where they exist, and by the path that writing reaches (every link followed, the last one
// too, even when what it points to does not exist yet) where they do not.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "bench/errors/errors.h"

namespace vsi::bench::files {

// The file that writing to a path reaches.
struct WriteTarget {
  std::string path;     // absolute, with every link followed; relative links from their folder
  bool exists = false;  // that file exists (then `mode` is its type and permissions)
  mode_t mode = 0;
  bool loop = false;  // the links go round in circles (or nest deeper than 40)
};

// The file that writing `path` reaches, as the system resolves it: every link followed (its
// last component's too, even when what it points to does not exist yet), "." dropped, ".."
// taken from the folder reached so far (a link's target, not the link's folder), and folders
// that do not exist yet taken as the folders that are made for them before writing. So
// "a/b/../../x" is "x" whether or not a/b exists.
WriteTarget write_target(const std::string& path);

// A file of a run and what it is to the user, for messages ("--csv", "the scenario").
struct RunFile {
  std::string role;
  std::string path;
};

// An output that would replace an input of the run, or another output.
class FileClash : public BadInput {
 public:
  using BadInput::BadInput;
};

// Checks, before any work, that no output is one of the inputs or another output, by identity
// and by the path that writing reaches. Empty paths are skipped. Throws FileClash naming both.
void check_run_files(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs);

}  // namespace vsi::bench::files
