/*
 * Keeps the open stages as a stack: a global pointer names the innermost, and each stage remembers
 * the one it displaced. OutputFile::commit() finds that stage through open_stage() and queues its
 * file; commit() or the destructor then empties the queue. Stages must end in reverse order of
 * opening, or the pointer is left on the wrong one.
 */
#include "bench/output/commit_stage.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "bench/output/output_file.h"

namespace vsi::bench {
namespace {

std::atomic<CommitStage*> g_open{nullptr};

}  // namespace

CommitStage::CommitStage() : outer_(g_open.exchange(this)) {}

CommitStage::~CommitStage() {
  // Does nothing after commit(), which leaves the queue empty whether it succeeds or throws.
  remove_all(0);
  g_open.store(outer_);
}

CommitStage* CommitStage::open_stage() {
  return g_open.load();
}

void CommitStage::hand_over(int dir, std::string temp, std::string name, std::string path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back({dir, std::move(temp), std::move(name), std::move(path)});
}

void CommitStage::remove_all(std::size_t renamed) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    // With three files and renamed = 1, the first goes by its final name, the others by their
    // temporary names.
    const Pending& p = pending_[i];
    ::unlinkat(p.dir, (i < renamed ? p.name : p.temp).c_str(), 0);
    ::close(p.dir);
  }
  pending_.clear();
}

void CommitStage::commit() {
  std::size_t renamed = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (; renamed < pending_.size(); ++renamed) {
      const Pending& p = pending_[renamed];
      if (::renameat(p.dir, p.temp.c_str(), p.dir, p.name.c_str()) != 0) break;
    }
    if (renamed == pending_.size()) {
      for (const Pending& p : pending_) ::close(p.dir);
      pending_.clear();
      return;
    }
  }
  const std::string why = std::strerror(errno);
  const std::string path = pending_[renamed].path;
  remove_all(renamed);
  throw OutputError("cannot write '" + path + "': " + why);
}

}  // namespace vsi::bench
