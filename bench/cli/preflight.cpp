#include "bench/cli/preflight.h"

#include <filesystem>

#include "bench/errors/errors.h"
#include "bench/output/output_file.h"

namespace vsi::bench::cli {

bool Preflight::given(const std::string& option) const {
  // Commands do not all declare the same options, so one that is not declared counts as not given
  // instead of throwing.
  const CLI::Option* o = app_.get_option_no_throw(option);
  return o != nullptr && o->count() != 0;
}

void Preflight::name_given(const std::string& option, const std::string& path) const {
  // An empty path is an error only when the user gave it; an option left at an empty default just
  // means no file.
  if (path.empty() && given(option)) throw BadInput(option + ": empty file name");
}

Preflight& Preflight::input(const std::string& option, std::string role, const std::string& path) {
  name_given(option, path);
  if (!path.empty()) inputs_.push_back({std::move(role), path});
  return *this;
}

Preflight& Preflight::block(const BlockSource& block) {
  input("--library", "the block library", block.library);
  input("--fmu", "the FMU given with --fmu", block.fmu);
  return inputs(pil_inputs(app_, block));
}

Preflight& Preflight::inputs(const std::vector<files::RunFile>& more) {
  for (const files::RunFile& f : more) {
    if (!f.path.empty()) inputs_.push_back(f);
  }
  return *this;
}

Preflight& Preflight::output(const std::string& option, const std::string& path) {
  name_given(option, path);
  if (!path.empty()) outputs_.push_back({option, path});
  return *this;
}

Preflight& Preflight::log(const std::string& option, const std::string& path) {
  name_given(option, path);
  if (!path.empty()) logs_.push_back({option, path});
  return *this;
}

std::string Preflight::outputs_in(const std::string& option, const std::string& dir,
                                  const std::vector<std::string>& names) {
  name_given(option, dir);
  const std::string resolved = files::write_target(dir.empty() ? "." : dir).path;
  for (const std::string& n : names) outputs_.push_back({option, resolved + "/" + n});
  // Without "..", the folder as written reaches the same files once it is made, and reads
  // better in messages; with "..", only the resolved folder does ("a/b/../.." needs a/b).
  bool up = false;
  // Compared component by component: "a/../b" counts as going up, a folder called "a..b" does not.
  for (const auto& c : std::filesystem::path(dir)) up = up || c == "..";
  return up ? resolved : dir;
}

Preflight& Preflight::engine(const std::string& name, EngineOptions& options,
                             EngineChoice& chosen) {
  // The files the engine's settings name, as this command's inputs and logs.
  class Files final : public EngineFiles {
   public:
    explicit Files(Preflight& p) : p_(p) {}
    void input(std::string role, const std::string& path) override {
      p_.inputs({{std::move(role), path}});
    }
    void log(const std::string& option, const std::string& path) override { p_.log(option, path); }

   private:
    Preflight& p_;
  } files(*this);
  chosen = options.choose(name, files);
  return *this;
}

void Preflight::check() const {
  std::vector<files::RunFile> outputs = outputs_;
  outputs.insert(outputs.end(), logs_.begin(), logs_.end());
  files::check_run_files(inputs_, outputs);
  // An output that could not be written (a folder, a FIFO, a device in its place) is found
  // now, not after the work.
  for (const files::RunFile& f : outputs_) check_output_path(f.path);
}

}  // namespace vsi::bench::cli
