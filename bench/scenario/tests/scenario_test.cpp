// Scenario loading: defaults, overrides, timing helpers, and every kind of
// bad value with the key and line it must name.
#include "bench/scenario/scenario.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace vsi::bench;

// Compares the fields set from [run] to [load] and the events, not the metrics, limits, block or
// provenance fields. The comparisons are exact, so a value printed as TOML has to parse back to
// the identical double; an open load passes because infinity equals infinity.
void expect_same(const Scenario& a, const Scenario& b) {
  EXPECT_EQ(a.duration, b.duration);
  EXPECT_EQ(a.dt, b.dt);
  EXPECT_EQ(a.amplitude, b.amplitude);
  EXPECT_EQ(a.frequency, b.frequency);
  EXPECT_EQ(a.vdc, b.vdc);
  EXPECT_EQ(a.fs, b.fs);
  EXPECT_EQ(a.L, b.L);
  EXPECT_EQ(a.rL, b.rL);
  EXPECT_EQ(a.C, b.C);
  EXPECT_EQ(a.load_R, b.load_R);
  // ASSERT rather than EXPECT: a size mismatch leaves this helper before the loop can index past
  // the end of the shorter list. It leaves only the helper, and the calling test goes on.
  ASSERT_EQ(a.events.size(), b.events.size());
  for (std::size_t i = 0; i < a.events.size(); ++i) {
    EXPECT_EQ(a.events[i].time, b.events[i].time);
    EXPECT_EQ(a.events[i].kind, b.events[i].kind);
    EXPECT_EQ(a.events[i].value, b.events[i].value);
  }
}

// Reaches the default by two routes: the printed TOML, and empty text, where no key is given and
// each one must keep its default.
TEST(Scenario, PrintedDefaultParsesToTheBuiltInDefault) {
  const Scenario d = default_scenario();
  expect_same(parse_scenario(default_scenario_toml(), "default.toml"), d);
  expect_same(parse_scenario("", "empty.toml"), d);
  // The comparisons above only show that both sides agree. These literals pin the default itself,
  // an open circuit that becomes 4.84 Ω at the single event.
  EXPECT_EQ(d.load_R, kOpenCircuit);
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_EQ(d.events[0].value, 4.84);
}

// Each event sets a different quantity, so all three kinds are covered. The longer duration is
// needed: with the default 0.3 s, the events at 0.3 s and 0.4 s would be refused for not lying
// before the end of the run.
TEST(Scenario, FileOverridesKeysAndReplacesEvents) {
  const Scenario sc = parse_scenario(R"(
[run]
duration = 0.5
[inverter]
fs = 20000          # an integer is a number too
[load]
R = 10
[[events]]
time = 0.1
vdc = 380
[[events]]
time = 0.3
load_R = "open"
[[events]]
time = 0.4
amplitude = 200.0
)",
                                     "s.toml");
  EXPECT_EQ(sc.duration, 0.5);
  EXPECT_EQ(sc.fs, 20000.0);
  EXPECT_EQ(sc.L, 250e-6);  // untouched keys keep the default
  EXPECT_EQ(sc.load_R, 10.0);
  ASSERT_EQ(sc.events.size(), 3u);
  EXPECT_EQ(sc.events[0].kind, EventKind::kVdc);
  EXPECT_EQ(sc.events[1].kind, EventKind::kLoadR);
  // The text "open" is stored as infinity, so the event needs no separate flag for an open
  // circuit.
  EXPECT_EQ(sc.events[1].value, kOpenCircuit);
  EXPECT_EQ(sc.events[2].kind, EventKind::kAmplitude);
  // An explicit empty array removes the default event, whereas leaving the key out keeps it.
  EXPECT_TRUE(parse_scenario("events = []", "s.toml").events.empty());
}

TEST(Scenario, StepTimingAbsorbsRounding) {
  // 0.2 / 1e-6 is 200000.00000000003 in doubles; the event is still at step 200000.
  EXPECT_EQ(step_at(0.2, 1e-6), 200000u);
  EXPECT_EQ(step_at(0.0, 1e-6), 0u);
  // A time between two steps goes to the later one: 2.5 steps gives step 3, never step 2, which
  // would apply an event before its time.
  EXPECT_EQ(step_at(2.5e-6, 1e-6), 3u);
  const Scenario d = default_scenario();
  // Truncating the quotient would lose the last step and give 299999.
  EXPECT_EQ(step_count(d), 300000u);  // 0.3 / 1e-6 is 299999.99999999994
  // 1/(50 Hz · 1e-6 s) = 20000 steps.
  EXPECT_EQ(steps_per_cycle(d), 20000u);
  EXPECT_EQ(carrier_period_calls(d), 102u);  // Ncont 100, H 50
  Scenario s = d;
  // With dt = 10 µs a 10 kHz carrier period is 10 steps, so H = 5 and the count is 2·5 + 2 = 12.
  s.dt = 10e-6;
  EXPECT_EQ(carrier_period_calls(s), 12u);
  // The period is 1/(1600 Hz · 5e-6 s) = 125 steps, an odd number. Ncont is the even 124, so H =
  // 62 and the count is 2·62 + 2 = 126.
  s.fs = 1.6e3;
  s.dt = 5e-6;
  EXPECT_EQ(carrier_period_calls(s), 126u);  // Ncont 124, not 125
}

// One refused scenario. `what` labels failures and also becomes the test's name, so it must be
// unique in the table, even after punctuation is replaced by underscores.
struct BadCase {
  const char* what;
  const char* toml;
  const char* expect;  // must appear in the message ("file:line: key: ...")
};

// Holds no state of its own; it only ties the table's rows to the test body below.
class BadScenario : public testing::TestWithParam<BadCase> {};

// Passes when parsing throws a ScenarioError whose message contains the expected text anywhere, so
// a row may quote just the start of a long message. Any other exception type is not caught here
// and fails the test.
TEST_P(BadScenario, NamesKeyAndLine) {
  const BadCase& c = GetParam();
  try {
    parse_scenario(c.toml, "bad.toml");
    FAIL() << c.what << ": accepted";
  } catch (const ScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos)
        << c.what << ": message was: " << e.what();
  }
}

// The hint is for a key that came after a header: not for one written into its table on purpose
// (an inline table, a dotted key), nor for a key that is no top-level name; a file's own
// top-level names (a sweep file's) count too.
TEST(ScenarioMessages, TopLevelHintOnlyForAKeyAfterAHeader) {
  // Returns the error message, or "accepted" when nothing is thrown. That word contains none of
  // the expected texts, so a scenario wrongly let through fails the searches below.
  const auto message = [](const std::string& text, const std::vector<std::string>& others) {
    try {
      parse_scenario(text, "s.toml", others);
    } catch (const ScenarioError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  // The first two put a real top-level name into [run] deliberately; the third has a header, but
  // Lx is no top-level name. All three get the plain unknown-key message without the hint.
  for (const char* text : {"run = { events = [] }\n", "run.events = []\n", "[run]\nLx = 1\n"}) {
    const std::string m = message(text, {});
    EXPECT_NE(m.find("unknown key (known here: duration, dt)"), std::string::npos) << m;
    EXPECT_EQ(m.find("top-level"), std::string::npos) << m;
  }
  // Listing ensemble as the caller's own key exempts it only at top level. Here TOML reads it as
  // filter.ensemble, so it is still refused, and the list serves to trigger the hint.
  const std::string m = message("[filter]\nL = 1e-3\nensemble = 5\n", {"ensemble"});
  EXPECT_NE(m.find("s.toml:3: filter.ensemble: unknown key (known here: L, rL, C); ensemble is a "
                   "top-level key, and TOML put it in [filter]"),
            std::string::npos)
      << m;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadScenario,
    testing::Values(
        BadCase{"zero L", "[filter]\nL = 0\n", "bad.toml:2: filter.L: must be a positive"},
        BadCase{"negative C", "[filter]\n\nC = -70e-6\n",
                "bad.toml:3: filter.C: must be a positive"},
        BadCase{"NaN L", "[filter]\nL = nan\n",
                "bad.toml:2: filter.L: must be a positive finite number, got nan"},
        BadCase{"infinite C", "[filter]\nC = inf\n", "bad.toml:2: filter.C"},
        BadCase{"zero dt", "[run]\ndt = 0.0\n", "bad.toml:2: run.dt: must be a positive"},
        BadCase{"negative dt", "[run]\ndt = -1e-6\n", "bad.toml:2: run.dt"},
        BadCase{"NaN dt", "[run]\ndt = nan\n", "bad.toml:2: run.dt"},
        BadCase{"zero fs", "[inverter]\nfs = 0\n", "bad.toml:2: inverter.fs: must be a positive"},
        BadCase{"negative fs", "[inverter]\nfs = -10e3\n", "bad.toml:2: inverter.fs"},
        BadCase{"NaN fs", "[inverter]\nfs = nan\n", "bad.toml:2: inverter.fs"},
        BadCase{"negative rL", "[filter]\nrL = -0.1\n",
                "bad.toml:2: filter.rL: must be a non-negative"},
        BadCase{"zero R", "[load]\nR = 0\n", "bad.toml:2: load.R: must be a positive"},
        BadCase{"R as other text", "[load]\nR = \"short\"\n",
                "bad.toml:2: load.R: must be a positive number or \"open\", got \"short\""},
        BadCase{"zero vdc", "[inverter]\nvdc = 0\n", "bad.toml:2: inverter.vdc"},
        BadCase{"zero duration", "[run]\nduration = 0\n", "bad.toml:2: run.duration"},
        BadCase{"dt too long for fs", "[run]\ndt = 1e-4\n",
                "bad.toml:2: run.dt: run.dt = 0.0001 s is longer than half the switching period"},
        BadCase{"wrong type", "[filter]\nL = \"250u\"\n",
                "bad.toml:2: filter.L: must be a number, got a string"},
        BadCase{"boolean", "[reference]\namplitude = true\n",
                "bad.toml:2: reference.amplitude: must be a number, got a boolean"},
        BadCase{"table as number", "run = 3\n", "bad.toml:1: run: must be a table, got a number"},
        BadCase{"unknown key", "[filter]\nL = 1e-3\nLx = 2\n",
                "bad.toml:3: filter.Lx: unknown key (known here: L, rL, C)"},
        // A top-level key after a table header is in that table, for TOML.
        BadCase{"top-level key after a table header", "[run]\nduration = 0.3\nevents = []\n",
                "bad.toml:3: run.events: unknown key (known here: duration, dt); events is a "
                "top-level key, and TOML put it in [run] because it comes after that table's "
                "header (line 1): move it above the first table header"},
        BadCase{"top-level key after [limits]", "[limits]\nthd_pct = 5\n\nevents = []\n",
                "bad.toml:4: limits.events: not a limit; events is a top-level key, and TOML put "
                "it in [limits] because it comes after that table's header (line 1)"},
        BadCase{
            "top-level key after [[events]]", "[[events]]\ntime = 0.1\nvdc = 300\nrun = 1\n",
            "bad.toml:4: events[0].run: unknown key (known here: time, load_R, vdc, amplitude); "
            "run is a top-level key, and TOML put it in the [[events]] table"},
        BadCase{"unknown table", "[filtre]\nL = 1e-3\n",
                "bad.toml:1: filtre: unknown table or key"},
        BadCase{"unknown top-level key", "speed = 2\n",
                "bad.toml:1: speed: unknown table or key (known: [run], [reference], [inverter], "
                "[filter], [load], [metrics], [limits], [block], [[events]])"},
        BadCase{"not TOML", "[run]\ndt = \n", "bad.toml:2: not valid TOML"},
        BadCase{"duplicate key", "[run]\ndt = 1e-6\ndt = 2e-6\n", "bad.toml:3: not valid TOML"},
        BadCase{"event without time", "[[events]]\nload_R = 5\n",
                "bad.toml:1: events[0]: missing key 'time'"},
        BadCase{"event without value", "[[events]]\ntime = 0.1\n",
                "bad.toml:1: events[0]: missing the value"},
        BadCase{"event with two values", "[[events]]\ntime = 0.1\nvdc = 300\namplitude = 100\n",
                "bad.toml:1: events[0]: sets more than one"},
        BadCase{"event unknown key", "[[events]]\ntime = 0.1\nload = 5\n",
                "bad.toml:3: events[0].load: unknown key"},
        BadCase{"event negative time", "[[events]]\ntime = -0.1\nvdc = 300\n",
                "bad.toml:2: events[0].time: must be a non-negative"},
        BadCase{"event bad value", "[[events]]\ntime = 0.1\nvdc = -300\n",
                "bad.toml:3: events[0].vdc: must be a non-negative"},
        BadCase{"equal event times",
                "[[events]]\ntime = 0.1\nvdc = 300\n[[events]]\ntime = 0.1\nvdc = 350\n",
                "bad.toml:5: events[1].time: must be later than the previous event's time 0.1 s"},
        BadCase{"decreasing event times",
                "[[events]]\ntime = 0.2\nvdc = 300\n[[events]]\ntime = 0.1\nvdc = 350\n",
                "bad.toml:5: events[1].time"},
        BadCase{"event after the end", "[[events]]\ntime = 0.3\nvdc = 300\n",
                "bad.toml:2: events[0].time: 0.3 s is not before the end of the run"},
        BadCase{"events not an array", "events = 5\n",
                "bad.toml:1: events: must be an array of tables"},
        BadCase{"default event after a short run", "[run]\nduration = 0.1\n",
                "bad.toml:2: run.duration: 0.1 s ends before the default event at 0.2 s"},
        BadCase{"integer beyond a double's exact range", "[filter]\nrL = -9007199254740993\n",
                "bad.toml:2: filter.rL: must be a non-negative finite number, got "
                "-9007199254740992"},
        BadCase{"reference at half the sampling rate", "[reference]\nfrequency = 500000\n",
                "bad.toml:2: reference.frequency: one cycle of the reference (500000 Hz) is 2 "
                "steps of run.dt = 1e-06 s; it needs at least 20 steps, so the frequency is at "
                "most 1/(20·dt) = 50000 Hz"},
        BadCase{
            "reference of too few steps per cycle", "[reference]\nfrequency = 60e3\n",
            "bad.toml:2: reference.frequency: one cycle of the reference (60000 Hz) is 16.66667 "
            "steps"},
        BadCase{"steps too long for the reference",
                "[run]\ndt = 2e-5\n[inverter]\nfs = 1e3\n"
                "[reference]\nfrequency = 3e3\n",
                "bad.toml:6: reference.frequency"},
        BadCase{"steps too long for the default reference",
                "[run]\ndt = 2e-3\n[inverter]\n"
                "fs = 1\n",
                "bad.toml:2: run.dt: one cycle of the reference (50 Hz) is 10 steps"}),
    [](const testing::TestParamInfo<BadCase>& p) {
      std::string name = p.param.what;
      // GoogleTest accepts only letters, digits and underscores in these names: "zero L" becomes
      // "zero_L". The cast matters because isalnum is undefined for a negative char.
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// What a small file could ask for without bounds: keys nested deep enough to overflow the
// parser's stack, more events than a run can analyse, steady windows of gigabytes.
TEST(Scenario, SizeOfWhatAFileAsksForIsBounded) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  std::string events = "[run]\nduration = 1\n";
  for (int i = 0; i < 1001; ++i)
    events += "[[events]]\ntime = " + std::to_string(i * 1e-4) + "\nvdc = 400\n";
  // Far fewer events than the maximum, but each window is long: at 1 Hz and dt = 1e-6 s a cycle is
  // 1e6 steps. The stretch before the first event counts too, so 60 events make 61 windows and
  // 6.1e7 steps, above kMaxWindowSteps.
  std::string windows = "[run]\nduration = 2\n[reference]\nfrequency = 1\n";
  for (int i = 0; i < 60; ++i)
    windows += "[[events]]\ntime = " + std::to_string(1 + i * 1e-3) + "\nvdc = 400\n";
  struct Case {
    std::string toml;
    std::string expect;
  };
  // The 32 is kMaxTomlNesting; changing that constant means changing this text.
  const std::string deep = "not valid TOML: a key or table header of more than 32 levels";
  // Depth can come from dotted names in a table header, an array-of-tables header, a bare key or
  // an inline table, with quoted parts as well, and from nested brackets or braces. Each spelling
  // has its own row because the limit must hold for all of them.
  const Case cases[] = {
      {"[" + repeat("a.", 50000) + "a]\n", "bad.toml:1: " + deep},
      {"[[" + repeat("a.", 50000) + "a]]\n", "bad.toml:1: " + deep},
      {"# x\n" + repeat("a.", 50000) + "a = 1\n", "bad.toml:2: " + deep},
      {"x = {" + repeat("a.", 50000) + "a = 1}\n", "bad.toml:1: " + deep},
      {"x = [{" + repeat("\"a\".", 50000) + "a = 1}]\n", "bad.toml:1: " + deep},
      {"x = " + repeat("[", 50000) + "\n", "bad.toml:1: not valid TOML: arrays and inline tables"},
      {"x = " + repeat("{a=", 50000) + "\n", "bad.toml:1: not valid TOML: arrays and inline"},
      {events, "bad.toml:3: events: 1001 events; a run has at most 1000"},
      {windows,
       "events: 60 events make 61 steady windows of one reference cycle (1e+06 steps) "
       "each, 6.1e+07 steps in all; at most 5e+07"},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters because some of these texts run to 100,000 or more.
    SCOPED_TRACE(c.toml.substr(0, 60));
    try {
      parse_scenario(c.toml, "bad.toml");
      // Unlike FAIL, this does not return from the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
  }
  // Dots and brackets inside strings, comments and values are no nesting.
  const Scenario sc = parse_scenario(
      "# [a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a]\n"
      "[load]\nR = \"open\" # " +
          repeat("a.", 100) +
          "\n"
          "[filter]\nL = 2.5e-4\n"
          "[inverter]\nvdc = 9007199254740993\n",
      "ok.toml");
  // 9007199254740993 is 2^53 + 1; it rounds to the nearest double, 2^53, and is accepted rather
  // than refused for lost precision.
  EXPECT_EQ(sc.vdc, 9007199254740992.0);
  EXPECT_EQ(sc.L, 2.5e-4);
  // The scenario keeps the TOML it was parsed from, which lets scenario_text return it without
  // reading a file again.
  EXPECT_NE(sc.text.find("[filter]"), std::string::npos);
}

// A file that cannot be read must surface as the same ScenarioError as bad content, with the path
// in the message, so a caller needs just one handler.
TEST(Scenario, MissingFileIsReported) {
  try {
    load_scenario("/nonexistent/dir/s.toml");
    FAIL();
  } catch (const ScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/dir/s.toml"), std::string::npos);
  }
}

}  // namespace
