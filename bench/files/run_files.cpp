#include "bench/files/run_files.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "bench/files/input_file.h"

namespace vsi::bench::files {
namespace {

namespace fs = std::filesystem;

// `p` absolute, its folder resolved as the system resolves it (links, then "." and "..": in
// "link/../x" the ".." leaves the folder the link points to) where the folder exists. The
// folder is not normalised by its text first: that would put "link/../x" beside the link.
std::string resolved(const fs::path& p) {
  std::error_code ec;
  const fs::path abs = fs::absolute(p, ec);
  if (ec) return p.string();
  const fs::path dir = fs::canonical(abs.parent_path(), ec);
  if (ec) return abs.string();
  return (dir / abs.filename()).string();
}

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
  fs::path p(path);
  WriteTarget t;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) break;  // nothing there: writing creates it
    if (!S_ISLNK(st.st_mode)) {
      t.exists = true;
      t.mode = st.st_mode;
      break;
    }
    if (links == 40) {
      t.loop = true;
      break;
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    if (n < 0) break;
    const fs::path to(std::string(buf, static_cast<std::size_t>(n)));
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  t.path = resolved(p);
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
