// hostile_model.cpp's cases through vsibench, as a user runs a model: the
// exit status, the message, each message of the model on stderr once, no
// output left when the run fails, and an end within the test's own timeout
// whatever the model does in Model_Outputs (a crash, a call that never
// returns).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/testing/command.h"

namespace {

using vsi::testing_support::joined;
using Result = vsi::testing_support::CommandResult;

std::string model(const std::string& name) {
  return std::string(VSI_CIGRE_HOSTILE_DIR) + "/libvsi_cigre_hostile_" + name + ".so";
}

// How many times `part` is in `text`.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

class CigreCli : public vsi::testing_support::ScratchFolderTest {
 protected:
  CigreCli() : ScratchFolderTest("cigre_cli", VSIBENCH) {}
};

TEST_F(CigreCli, EveryAnswerOfAModelAsTheInterfaceDefinesIt) {
  struct Case {
    const char* model;
    int code;
    std::string said;  // on stderr, exactly `times` times
    std::size_t times = 1;
    const char* more = "";  // more arguments
  };
  const Case cases[] = {
      // Messages: the run goes on and writes its outputs; each text is shown once, though the
      // model is loaded twice (the parameters' binding, then the run).
      {"step_message", 0, "says in Model_Outputs at t = 3.0000000000000001e-06 s: gain scheduled"},
      {"init_message", 0, "says in Model_Initialize: started from the defaults"},
      {"text_with_ok", 0, "not a message", 0},
      {"step_message_varying", 0, "' says in Model_Outputs at t = ", 20},
      {"step_message_varying", 0, "': further messages not shown"},
      // Errors: the run fails with the model's message and leaves no output.
      {"step_error", 1, "refused the call at t = 9.9999999999999991e-06 s: overcurrent"},
      {"step_unknown", 1, "Model_Outputs returned 7, which is none of the interface's"},
      {"check_error", 2, "Model_CheckParameters returned an error (the model says: K11 too large)"},
      {"first_unknown", 2, "Model_FirstCall returned 3, which is none"},
      {"null_inputs", 2, "it declares 6 input ports but no table of them (InputPortsInfo is NULL)"},
      {"null_outputs", 2, "(OutputPortsInfo is NULL)"},
      {"null_parameters", 2, "(ParametersInfo is NULL)"},
      {"null_input_name", 2, "input port 1 has no name (its Name is NULL); it must be fr"},
      {"null_parameter_name", 2, "parameter 1 has no name (its Name is NULL)"},
      {"five_inputs", 2, "it declares 5 input ports, not 6"},
      {"eight_parameters", 2, "it declares 8 parameters, not 7"},
      // Model_Outputs runs in the run's supervised child.
      {"crash", 1, "crashed (SIG"},
      {"crash", 1, ") in its call at t = 0.0001 s (step 100)"},
      {"hang", 1,
       "did not return from its call at t = 0.0001 s (step 100) within "
       "1 s (--block-timeout)",
       1, "--block-timeout 1"},
  };
  write("s.toml", "events = []\n[run]\nduration = 0.002\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + (" " + c.said));
    // A run that never ends is killed by timeout(1) and fails the case (exit 124).
    const Result r = vsi::testing_support::run_in(
        dir_, "timeout 120 '" + std::string(VSIBENCH) + "' --library '" + model(c.model) +
                  "' --scenario s.toml --json out.json --csv out.csv --report out.html " + c.more);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(count(r.err, c.said), c.times) << r.err;
    if (c.code == 0) {
      EXPECT_EQ(joined(files()), "out.csv out.html out.json s.toml ");
    } else {
      EXPECT_EQ(joined(files()), "s.toml ") << "outputs or temporary files left";
      if (c.code == 2) {
        EXPECT_EQ(r.out, "");
      }
    }
    for (const char* f : {"out.json", "out.csv", "out.html"}) std::filesystem::remove(path(f));
  }
}

}  // namespace
