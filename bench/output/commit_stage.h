// The outputs of one run commit together: while a CommitStage is open,
// OutputFile::commit() writes and closes its file but leaves the rename to
// the stage, and the stage renames them all into place at its commit(). A
// stage ended without commit() (an output or the run failed, an exception)
// removes every file handed to it, so a run leaves all its outputs or none:
// never the JSON with its verdict beside a report page that could not be
// written.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace vsi::bench {

class CommitStage {
 public:
  CommitStage();   // the open stage until it ends (stages nest)
  ~CommitStage();  // removes what was handed over and not committed
  CommitStage(const CommitStage&) = delete;
  CommitStage& operator=(const CommitStage&) = delete;

  // Every file handed over into place. When one cannot be renamed, those
  // renamed before it and the rest are removed, and OutputError names it.
  void commit();

  // The open stage, or null: OutputFile's side.
  static CommitStage* open_stage();
  // A written, closed file `temp` in the folder `dir` (a descriptor the
  // stage now owns), to be renamed to `name` there; `path` for messages.
  void hand_over(int dir, std::string temp, std::string name, std::string path);

 private:
  struct Pending {
    int dir;
    std::string temp, name, path;
  };
  void remove_all(std::size_t renamed);

  CommitStage* outer_;
  std::mutex mutex_;
  std::vector<Pending> pending_;
};

}  // namespace vsi::bench
