#include "bench/cli/command.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "bench/errors/errors.h"
#include "bench/supervise/supervise.h"
#include "bench/text/printable.h"

namespace vsi::bench::cli {

// Messages quote paths, arguments and file contents as given; printable()
// keeps control bytes and invalid UTF-8 from reaching the terminal.
int fail(int code, const std::string& msg) {
  std::fprintf(stderr, "vsibench: %s\n", printable(msg, 2000).c_str());
  return code;
}

const CLI::Validator& seconds_option() {
  static const CLI::Validator check(
      [](std::string& text) -> std::string {
        double v = 0.0;
        // NaN passes the sign test, since NaN < 0.0 is false, so isfinite has to reject it; an
        // empty return accepts the text.
        if (!CLI::detail::lexical_cast(text, v) || !std::isfinite(v) || v < 0.0) {
          return "must be a finite number of seconds, at least 0, got '" + printable(text) + "'";
        }
        return {};
      },
      "SECONDS >= 0", "seconds");
  return check;
}

std::string default_block_library() {
  // The library beside the program (the release bundle), else where the build tree has it
  // from the program's folder: a relative path, so no path of the build is compiled in.
  namespace fs = std::filesystem;
  const fs::path in_build = VSI_BUILD_TREE_BLOCK_LIBRARY;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return in_build.filename().string();
  const fs::path beside = self.parent_path() / in_build.filename();
  if (fs::is_regular_file(beside, ec)) return beside.string();
  const fs::path built = (self.parent_path() / in_build).lexically_normal();
  return fs::is_regular_file(built, ec) ? built.string() : beside.string();
}

int execute(CLI::App& app, int argc, char** argv, std::span<const Command> commands) {
  try {
    // The help and version exceptions derive from ParseError, so their handlers come first;
    // otherwise --help would end with the bad-input status.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    fail(kExitBadInput, e.what());
    std::fputs("Run with --help for more information.\n", stderr);
    return kExitBadInput;
  }

  const Command* chosen = nullptr;
  for (const Command& c : commands) {
    if (c.app != &app && c.app->parsed()) {
      chosen = &c;  // a subcommand was given
      break;
    }
    // The app's own command is only a fallback: the loop goes on, and a parsed subcommand later in
    // the span replaces it.
    if (c.app == &app && chosen == nullptr) chosen = &c;
  }
  if (chosen == nullptr) return fail(kExitBadInput, "no command given");

  try {
    return chosen->run();
  } catch (const BadInput& e) {
    return fail(kExitBadInput, e.what());
  } catch (const supervise::Interrupted& e) {
    return fail(e.exit_code(), e.what());
  } catch (const RunFailed& e) {
    return fail(kExitRunFailed, e.what());
  } catch (const std::exception& e) {
    // Anything else (out of memory, a library's own error) ends the run.
    return fail(kExitRunFailed, e.what());
  }
}

}  // namespace vsi::bench::cli
