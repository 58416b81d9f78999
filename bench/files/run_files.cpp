#include "bench/files/run_files.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "bench/files/input_file.h"

namespace vsi::bench::files {
namespace {

namespace fs = std::filesystem;

struct Identity {
  std::optional<FileId> id;  // where the file exists
  std::string path;          // the path that writing reaches
};

Identity identity_of(const std::string& path) {
  const WriteTarget t = write_target(path);
  return {file_id(path), t.path};
}

}  // namespace

WriteTarget write_target(const std::string& path) {
  WriteTarget t;
  std::error_code ec;
  const fs::path abs = fs::absolute(fs::path(path), ec);
  if (ec) {
    t.path = path;
    return t;
  }
  // The components still to walk, the next one last; `at` is the folder reached so far, with
  // no link in it, so ".." is its parent (in "link/../x" the folder the link points to's).
  std::vector<std::string> todo;
  const auto push = [&todo](const fs::path& p) {
    std::vector<std::string> parts;
    for (const fs::path& c : p.relative_path()) parts.push_back(c.string());
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push(abs);
  fs::path at = "/";
  int links = 0;
  while (!todo.empty()) {
    const std::string c = std::move(todo.back());
    todo.pop_back();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / c;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      // A file, a folder, or nothing yet: what is missing is made as written (a folder an
      // output's folder needs, the output itself), so ".." after it comes back here.
      at = next;
      continue;
    }
    if (++links > 40) {
      t.loop = true;
      at = next;
      for (; !todo.empty(); todo.pop_back()) at /= todo.back();
      break;
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(next.c_str(), buf, sizeof buf - 1);
    if (n < 0) {
      at = next;
      continue;
    }
    const fs::path to(std::string(buf, static_cast<std::size_t>(n)));
    if (to.is_absolute()) at = "/";
    push(to);
  }
  t.path = at.string();
  struct stat st {};
  if (!t.loop && ::lstat(at.c_str(), &st) == 0) {
    t.exists = true;
    t.mode = st.st_mode;
  }
  return t;
}

void check_run_files(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs) {
  std::vector<Identity> in_ids, out_ids;
  for (const RunFile& f : inputs) in_ids.push_back(identity_of(f.path));
  for (const RunFile& f : outputs) out_ids.push_back(identity_of(f.path));
  auto same = [](const Identity& a, const Identity& b) {
    return (a.id && b.id && *a.id == *b.id) || a.path == b.path;
  };
  for (std::size_t o = 0; o < outputs.size(); ++o) {
    if (outputs[o].path.empty()) continue;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (inputs[i].path.empty() || !same(out_ids[o], in_ids[i])) continue;
      throw FileClash(outputs[o].role + " '" + outputs[o].path + "' is " + inputs[i].role + " '" +
                      inputs[i].path + "', an input of this run; writing it would destroy it");
    }
    for (std::size_t p = 0; p < o; ++p) {
      if (outputs[p].path.empty() || !same(out_ids[o], out_ids[p])) continue;
      throw FileClash(outputs[p].role + " and " + outputs[o].role + " name the same file '" +
                      outputs[o].path + "'" +
                      (outputs[o].path != outputs[p].path ? " (and '" + outputs[p].path + "')"
                                                          : std::string()));
    }
  }
}

}  // namespace vsi::bench::files
