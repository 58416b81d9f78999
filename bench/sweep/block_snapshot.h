// The block of one sweep: the --library or --fmu file read once, before the first run, copied
// into a private folder, and digested from the bytes copied. Every run loads the copy (each
// run a private copy of it in turn), so a file replaced while the sweep runs changes no row,
// and the fingerprint names the block that ran, not the file found at the end.
#pragma once

#include <string>
#include <string_view>

namespace vsi::bench::sweep {

class BlockSnapshot {
 public:
  // Reads `path` (a regular file, at most the size the loaders take) and writes its copy under
  // the same name in a new folder in $TMPDIR. `what` names it in messages ("--library").
  // Throws files::InputFileError (bad input) or RunFailed (the copy).
  BlockSnapshot(const std::string& path, std::string_view what);
  ~BlockSnapshot();  // removes the copy and its folder
  BlockSnapshot(const BlockSnapshot&) = delete;
  BlockSnapshot& operator=(const BlockSnapshot&) = delete;

  // The copy, for the runs.
  const std::string& path() const { return copy_; }
  // The digest of its bytes (files::digest_bytes()).
  const std::string& digest() const { return digest_; }

 private:
  std::string dir_;
  std::string copy_;
  std::string digest_;
};

}  // namespace vsi::bench::sweep
