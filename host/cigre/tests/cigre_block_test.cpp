// The IEEE/CIGRE host in process, against hostile_model.cpp's cases: what a
// model declares that cannot be used is refused naming what is wrong, and
// each answer of an entry point is read as the interface defines it (OK and
// a message go on, the message shown once; an error or an undefined code
// stops the load or the call with what the model said).
#include "host/cigre/cigre_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "block/contract.h"
#include "host/loader/private_module.h"

namespace {

using vsi::host::CigreBlock;
using vsi::host::CigreError;
using vsi::host::CigreMessages;
using vsi::host::PrivateModule;

std::string model(const std::string& name) {
  return std::string(VSI_CIGRE_HOSTILE_DIR) + "/libvsi_cigre_hostile_" + name + ".so";
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A block of the model `name` whose messages land in `lines`.
std::unique_ptr<CigreBlock> load(const std::string& name, std::vector<std::string>& lines,
                                 bool load_shown = false) {
  CigreMessages m;
  m.show = [&lines](const std::string& line) { lines.push_back(line); };
  m.load_shown = load_shown;
  return std::make_unique<CigreBlock>(PrivateModule::any_library(model(name)),
                                      std::vector<vsi::host::CigreParameter>{}, m);
}

// Calls at t = k us for k from `first` on; whether every output of every call was a number.
bool step(CigreBlock& block, int calls, int first = 0) {
  vsi::host::BlockHandle h = block.handle();
  const double in[vsi::kInputCount] = {};
  bool numbers = true;
  for (int k = first; k < first + calls; ++k) {
    double out[vsi::kOutputCount];
    h(k * 1e-6, 1e-6, in, out);
    for (double v : out) numbers = numbers && !std::isnan(v);
  }
  return numbers;
}

TEST(CigreHost, ADeclarationThatCannotBeUsedIsRefusedNamingWhatIsWrong) {
  struct Case {
    const char* model;
    std::vector<std::string> said;
  };
  const std::string p1 = vsi::kParameters[0].name;
  const Case cases[] = {
      {"null_inputs", {"it declares 6 input ports but no table of them (InputPortsInfo is NULL)"}},
      {"null_outputs",
       {"it declares 6 output ports but no table of them (OutputPortsInfo is NULL)"}},
      {"null_parameters",
       {"it declares 7 parameters but no table of them (ParametersInfo is NULL)"}},
      {"null_input_name", {"input port 1 has no name (its Name is NULL); it must be fr"}},
      {"null_parameter_name", {"parameter 1 has no name (its Name is NULL); it must be " + p1}},
      {"five_inputs", {"it declares 5 input ports, not 6"}},
      {"eight_parameters", {"it declares 8 parameters, not 7"}},
      {"check_error", {"Model_CheckParameters returned an error (the model says: K11 too large)"}},
      {"first_unknown",
       {"Model_FirstCall returned 3, which is none of the interface's return codes (0 OK, 1 a "
        "message, 2 an error)"}},
      {"init_error_silent", {"Model_Initialize returned an error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    std::vector<std::string> lines;
    try {
      load(c.model, lines);
      ADD_FAILURE() << "loaded";
    } catch (const CigreError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("IEEE/CIGRE model '" + model(c.model) + "': ", 0), 0u) << what;
      for (const std::string& s : c.said) EXPECT_TRUE(has(what, s)) << what;
      EXPECT_FALSE(has(what, "the model says: )")) << what;
    }
    EXPECT_TRUE(lines.empty());
  }
}

TEST(CigreHost, AMessageIsNoErrorAndIsShownOnce) {
  struct Case {
    const char* model;
    std::vector<std::string> lines;  // what each line shown holds, in order
  };
  const Case cases[] = {
      {"ok", {}},
      // Texts beside an OK answer are not a message.
      {"text_with_ok", {}},
      {"step_message", {"says in Model_Outputs at t = 3.0000000000000001e-06 s: gain scheduled"}},
      {"step_message_as_error_text", {"says in Model_Outputs at t = 0 s: only the error text"}},
      {"init_message", {"says in Model_Initialize: started from the defaults"}},
      {"first_message", {"says in Model_FirstCall: (a message without text)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    std::vector<std::string> lines;
    auto block = load(c.model, lines);
    EXPECT_TRUE(step(*block, 50)) << "a message gave NaN outputs";
    EXPECT_EQ(block->failure(), "");
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind("IEEE/CIGRE model '" + model(c.model) + "' ", 0), 0u) << lines[i];
      EXPECT_TRUE(has(lines[i], c.lines[i])) << lines[i];
    }
  }
}

TEST(CigreHost, MessagesOfLoadingShownByAnEarlierLoadAreNotShownAgain) {
  std::vector<std::string> lines;
  auto block = load("init_message", lines, true);
  EXPECT_TRUE(step(*block, 10));
  EXPECT_TRUE(lines.empty());
  // A step's message is still shown.
  auto stepping = load("step_message", lines, true);
  EXPECT_TRUE(step(*stepping, 10));
  EXPECT_EQ(lines.size(), 1u);
}

TEST(CigreHost, ANewTextEveryStepIsShownAFewTimesAndThenNoMore) {
  std::vector<std::string> lines;
  auto block = load("step_message_varying", lines);
  EXPECT_TRUE(step(*block, 1000));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(vsi::host::kMaxCigreMessages) + 1);
  EXPECT_TRUE(has(lines.front(), ": step 0")) << lines.front();
  EXPECT_TRUE(has(lines[vsi::host::kMaxCigreMessages - 1], ": step 19"));
  EXPECT_TRUE(has(lines.back(), "': further messages not shown")) << lines.back();
  EXPECT_EQ(block->failure(), "");
}

TEST(CigreHost, AnErrorOrAnUndefinedAnswerRefusesTheCall) {
  struct Case {
    const char* model;
    int good_calls;  // the calls before the refused one
    std::string said;
  };
  const Case cases[] = {
      {"step_error", 10, "refused the call at t = 9.9999999999999991e-06 s: overcurrent"},
      {"step_error_silent", 10, "s: Model_Outputs returned an error"},
      {"step_unknown", 10,
       "s: Model_Outputs returned 7, which is none of the interface's return codes"},
      {"step_negative", 0, "at t = 0 s: Model_Outputs returned -1, which is none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    std::vector<std::string> lines;
    auto block = load(c.model, lines);
    EXPECT_TRUE(step(*block, c.good_calls));
    EXPECT_EQ(block->failure(), "");
    EXPECT_FALSE(step(*block, 1, c.good_calls)) << "a refused call left numbers";
    const std::string first = block->failure();
    EXPECT_TRUE(has(first, c.said)) << first;
    step(*block, 5, c.good_calls + 1);
    EXPECT_EQ(block->failure(), first) << "the first refusal is the one kept";
    EXPECT_TRUE(lines.empty());
  }
}

}  // namespace
