// FmuBlock: a block instance inside an FMU, next to the block core run
// alone; its parameters; its private folder; and FMUs that are broken or
// hostile, each refused with a message naming the cause.
#include "host/fmu/fmu_block.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fmu/model/variables.h"
#include "host/fmu/fmu_archive.h"
#include "host/fmu/fmu_error.h"

namespace {

namespace fs = std::filesystem;
using vsi::host::FmuArchive;
using vsi::host::FmuBlock;
using vsi::host::FmuError;
using vsi::host::LocalBlock;

// One microsecond: 50000 steps cover 50 ms, which is two and a half periods of the 50 Hz inputs.
constexpr double kDt = 1e-6;

// Inputs of a synthetic operating point at step k.
void inputs_at(int k, double in[6]) {
  // Time is computed from the index rather than summed up, so it gathers no rounding error. At k =
  // 0 the inputs are 50, 0, 10000, 400, about -57.6 and 30; at k = 5000, a quarter period later,
  // in[1] has reached its peak of 311 and in[5] is about zero.
  const double t = k * kDt;
  in[0] = 50.0;
  in[1] = 311.0 * std::sin(2.0 * M_PI * 50.0 * t);
  in[2] = 10e3;
  in[3] = 400.0;
  in[4] = 290.0 * std::sin(2.0 * M_PI * 50.0 * t - 0.2);
  in[5] = 30.0 * std::cos(2.0 * M_PI * 50.0 * t);
}

// Steps both handles alike; the index of the first differing step, or -1.
int first_difference(vsi::host::BlockHandle a, vsi::host::BlockHandle b, int steps) {
  double in[6];
  double out_a[6];
  double out_b[6];
  for (int k = 0; k < steps; ++k) {
    inputs_at(k, in);
    a(k * kDt, kDt, in, out_a);
    b(k * kDt, kDt, in, out_b);
    // Compares the bytes of all six outputs, with no tolerance: a difference in the last bit
    // counts, and so does 0.0 against -0.0, while NaNs of the same bit pattern are equal.
    if (std::memcmp(out_a, out_b, sizeof out_a) != 0) return k;
  }
  return -1;
}

// TMPDIR pointed at a fresh folder for the test, restored afterwards.
class FmuHost : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = testing::TempDir() + "/fmu_host_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so tmp_ holds the real folder name from here on.
    ASSERT_NE(::mkdtemp(tmp_.data()), nullptr);
    const char* old = std::getenv("TMPDIR");
    // Kept apart from the text, because a TMPDIR that was unset must be unset again and not
    // restored as an empty string.
    had_tmpdir_ = old != nullptr;
    // Copied, since the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    if (had_tmpdir_) old_tmpdir_ = old;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    work_ = tmp_ + "/work";
    fs::create_directory(work_);
    // Unpacking gets a folder of its own, so the FMUs that tests write to work_ do not upset the
    // check that it is empty.
    fs::create_directory(tmp_ + "/unpack");
    ::setenv("TMPDIR", (tmp_ + "/unpack").c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // Removes the work and unpack folders along with whatever a failed test left in them.
    fs::remove_all(tmp_);
  }
  // Nothing of an FMU is left in the temporary folder.
  bool unpack_folder_empty() const { return fs::is_empty(tmp_ + "/unpack"); }

  // work_ lies inside tmp_ and holds the files a test creates; old_tmpdir_ has a meaning only
  // while had_tmpdir_ is true.
  std::string tmp_, work_, old_tmpdir_;
  bool had_tmpdir_ = false;
};

TEST_F(FmuHost, EachFmuIsTheBlock) {
  for (const char* path : {VSI_FMU3, VSI_FMU2}) {
    FmuBlock fmu(path);
    LocalBlock local;
    // The FMU must match the block core bit for bit over 50 ms of simulated time; on failure the
    // message shows the first step that differs.
    EXPECT_EQ(first_difference(fmu.handle(), local.handle(), 50000), -1) << path;
    EXPECT_TRUE(fmu.failure().empty());
  }
  EXPECT_TRUE(unpack_folder_empty()) << "the unpacked binary outlived loading";
}

TEST_F(FmuHost, ParametersReachTheRecord) {
  // The same seven values are assigned by hand to the record below, so a change here needs the
  // same change there.
  const std::vector<vsi::host::FmuParameter> params = {
      {"K11", 0.7},     {"K12", -0.3},   {"K13", 1.4},   {"K1", 0.45},
      {"Vbase", 300.0}, {"Ibase", 60.0}, {"Tiempo", 4.0}};
  for (const char* path : {VSI_FMU3, VSI_FMU2}) {
    FmuBlock fmu(path, params);
    // The same gains in a record of the block core.
    struct Tuned {
      // Starts from the block core's own values, so the fields that are not assigned below stay
      // equal to those of an untuned block.
      vsi::BlockState s = vsi::load_values();
      // A static function taking the record as a void pointer, which is the form a BlockHandle
      // calls.
      static void call(void* p, double t, double dt, const double* in, double* out) {
        vsi::step(static_cast<Tuned*>(p)->s, t, dt, in, out);
      }
    } tuned;
    tuned.s.K11 = 0.7;
    tuned.s.K12 = -0.3;
    tuned.s.K13 = 1.4;
    tuned.s.K1 = 0.45;
    tuned.s.Vbase = 300.0;
    tuned.s.Ibase = 60.0;
    tuned.s.Tiempo = 4.0;
    // The handle holds the address of tuned, which therefore has to stay alive for the whole
    // comparison.
    EXPECT_EQ(first_difference(fmu.handle(), {&tuned, &Tuned::call}, 30000), -1) << path;
    // And they differ from the defaults, so the test sees them.
    LocalBlock local;
    EXPECT_NE(first_difference(fmu.handle(), local.handle(), 30000), -1);
  }
}

TEST_F(FmuHost, AnUnknownParameterIsNamed) {
  try {
    FmuBlock fmu(VSI_FMU3, {{"K99", 1.0}});
    // FAIL() returns from the test instead of throwing an FmuError, so the handler below cannot
    // swallow it.
    FAIL() << "an unknown parameter was accepted";
  } catch (const FmuError& e) {
    EXPECT_NE(std::string(e.what()).find("K99"), std::string::npos) << e.what();
  }
  // An input is not a parameter.
  try {
    // The variable vdc does exist in the model description, so the lookup by name succeeds and the
    // refusal has to come from the causality check.
    FmuBlock fmu(VSI_FMU2, {{"vdc", 1.0}});
    FAIL() << "an input was accepted as a parameter";
  } catch (const FmuError& e) {
    EXPECT_NE(std::string(e.what()).find("causality input, not parameter"), std::string::npos)
        << e.what();
  }
  // Both refusals happen while names are resolved, which load() does before it unpacks the binary.
  EXPECT_TRUE(unpack_folder_empty());
}

TEST_F(FmuHost, ARefusedStepGivesNanAndAMessage) {
  FmuBlock fmu(VSI_FMU3);
  double in[6];
  double out[6];
  inputs_at(0, in);
  fmu.handle()(0.0, -1.0, in, out);  // a step size the FMU refuses
  // The first and last outputs stand for the six that nan_outputs() fills.
  EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[5]));
  // This word is not part of the text step_failed() writes itself, so finding it shows that the
  // FMU's own message was appended.
  EXPECT_NE(fmu.failure().find("communicationStepSize"), std::string::npos) << fmu.failure();
}

// A zip of the given entries.
void write_zip(const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  // ZIP_TRUNCATE discards an archive already at this path, which lets the callers reuse one file
  // name for case after case.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, data] : entries) {
    // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so the
    // entries must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// An entry whose name ends in "Z" gets, in the zip's bytes (its local
// header and its central directory record), the name it has without the
// "Z" and with its last letter: the zip library refuses to write two
// entries of one name, other tools do not.
void give_entries_one_name(const std::string& path) {
  // The whole file is read into memory and closed before it is written again below.
  std::ostringstream read;
  read << std::ifstream(path, std::ios::binary).rdbuf();
  std::string bytes = read.str();
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"modelDescription.xmZ", "modelDescription.xml"}, {"vsi_servo.sZ", "vsi_servo.so"}}) {
    // Old and new names have the same length, so the offsets and name lengths stored in the zip
    // still hold. Searching on from the same position is enough, because the name just replaced no
    // longer matches.
    for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at)) {
      bytes.replace(at, from.size(), to);
    }
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Changes the first occurrence only. If the pattern is absent the test fails here and names it;
// otherwise a case could go on with an unaltered model description and test nothing.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(FmuHost, BrokenFmusAreRefusedByName) {
  // The cases start from the parts of a working FMU and break one thing each, so the message can
  // be traced to that one change.
  const FmuArchive real(VSI_FMU3);
  const std::string xml = real.read("modelDescription.xml", 1 << 20);
  const std::string so_name = "binaries/x86_64-linux/vsi_servo.so";
  // The second argument is a size limit in bytes: 1 GiB for the binary here, 1 MiB for the
  // description above.
  const std::string so = real.read(so_name, 1 << 30);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    // A part of the expected message, not the whole, since the full text also holds the path of
    // the file.
    const char* message;
  };
  const std::string token = vsi::fmu::kInstantiationToken;
  // The bad value references are ones a lenient reader would accept: 4294967298 is 2^32 + 2 and
  // would wrap to 2, the true reference of vref, and " 2" would also be read as 2. In the
  // duplicate case vref takes 1, which belongs to fr, and fr is the name reported because it comes
  // first in the description. The entries ending in "Z" become duplicates only after
  // give_entries_one_name() has run.
  const std::vector<Case> cases = {
      {"no model description", {{so_name, so}}, "has no modelDescription.xml"},
      {"malformed XML",
       {{"modelDescription.xml", "<fmiModelDescription"}, {so_name, so}},
       "not well-formed XML"},
      {"FMI 1.0",
       {{"modelDescription.xml", replaced(xml, "fmiVersion=\"3.0\"", "fmiVersion=\"1.0\"")},
        {so_name, so}},
       "fmiVersion '1.0'"},
      {"no co-simulation",
       {{"modelDescription.xml", replaced(xml, "<CoSimulation", "<ModelExchange")}, {so_name, so}},
       "no co-simulation interface"},
      {"a model identifier with a path",
       {{"modelDescription.xml",
         replaced(xml, "modelIdentifier=\"vsi_servo\"", "modelIdentifier=\"../../evil\"")},
        {so_name, so}},
       "not a plain name"},
      {"a missing input",
       {{"modelDescription.xml", replaced(xml, "name=\"vref\"", "name=\"vreference\"")},
        {so_name, so}},
       "no variable vref"},
      {"an output that is an input",
       {{"modelDescription.xml",
         replaced(xml, "name=\"uk\" valueReference=\"9\" causality=\"output\"",
                  "name=\"uk\" valueReference=\"9\" causality=\"input\"")},
        {so_name, so}},
       "variable uk has causality input, not output"},
      {"no Linux binary", {{"modelDescription.xml", xml}}, "no Linux binary"},
      {"a binary that is not one",
       {{"modelDescription.xml", xml}, {so_name, "MZ not ELF"}},
       "cannot load its binary"},
      {"another build's token",
       {{"modelDescription.xml", replaced(xml, token, "{other}")}, {so_name, so}},
       "instantiationToken '{other}'"},
      // Value references: decimal digits of an unsigned 32-bit integer, each
      // variable its own.
      {"a value reference that is a word",
       {{"modelDescription.xml", replaced(xml, "name=\"vref\" valueReference=\"2\"",
                                          "name=\"vref\" valueReference=\"abc\"")},
        {so_name, so}},
       "variable 'vref': valueReference 'abc' is not an unsigned 32-bit integer"},
      {"an empty value reference",
       {{"modelDescription.xml",
         replaced(xml, "name=\"vref\" valueReference=\"2\"", "name=\"vref\" valueReference=\"\"")},
        {so_name, so}},
       "variable 'vref': valueReference '' is not"},
      {"a negative value reference",
       {{"modelDescription.xml", replaced(xml, "name=\"vref\" valueReference=\"2\"",
                                          "name=\"vref\" valueReference=\"-1\"")},
        {so_name, so}},
       "variable 'vref': valueReference '-1' is not"},
      {"a value reference beyond 32 bits",
       {{"modelDescription.xml", replaced(xml, "name=\"vref\" valueReference=\"2\"",
                                          "name=\"vref\" valueReference=\"4294967298\"")},
        {so_name, so}},
       "variable 'vref': valueReference '4294967298' is not"},
      {"a value reference with a blank",
       {{"modelDescription.xml", replaced(xml, "name=\"vref\" valueReference=\"2\"",
                                          "name=\"vref\" valueReference=\" 2\"")},
        {so_name, so}},
       "variable 'vref': valueReference ' 2' is not"},
      {"no value reference",
       {{"modelDescription.xml",
         replaced(xml, "name=\"vref\" valueReference=\"2\"", "name=\"vref\"")},
        {so_name, so}},
       "variable 'vref' has no valueReference"},
      {"two variables with one value reference",
       {{"modelDescription.xml",
         replaced(xml, "name=\"vref\" valueReference=\"2\"", "name=\"vref\" valueReference=\"1\"")},
        {so_name, so}},
       "variable 'vref': valueReference 1 is already the one of variable 'fr'"},
      {"two entries of one name",
       {{"modelDescription.xml", xml}, {"modelDescription.xmZ", xml}, {so_name, so}},
       "has two entries named 'modelDescription.xml'"},
      {"two binaries of one name",
       {{"modelDescription.xml", xml},
        {so_name, so},
        {so_name.substr(0, so_name.size() - 1) + "Z", "MZ not ELF"}},
       "has two entries named 'binaries/x86_64-linux/vsi_servo.so'"},
  };
  for (const Case& c : cases) {
    const std::string path = work_ + "/case.fmu";
    write_zip(path, c.entries);
    // Changes nothing for the cases without a name ending in "Z".
    give_entries_one_name(path);
    try {
      FmuBlock fmu(path);
      // ADD_FAILURE() records the failure and carries on, so one accepted case does not hide the
      // results of the rest.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const FmuError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << "the file is not named";
    }
    // Checked after each case, because some are refused before the binary is unpacked and others,
    // such as the wrong token, only after it was loaded.
    EXPECT_TRUE(unpack_folder_empty()) << c.what << ": the private folder was left behind";
  }
}

// The calls the host makes to an FMU's binary, in their order: the call
// recorder (a double of a binary of either version) in an FMU with the real
// model description. An instance that was initialised is terminated before
// it is freed, also when it asked to terminate; after an error, or when
// initialisation failed, it is only freed.
TEST_F(FmuHost, AnInitialisedInstanceIsTerminatedBeforeItIsFreedAndAFailedOneOnlyFreed) {
  std::ostringstream read;
  read << std::ifstream(VSI_FMI_CALL_RECORDER, std::ios::binary).rdbuf();
  const std::string recorder = read.str();
  // A file that cannot be opened gives an empty string, which would otherwise show up later as a
  // puzzling load error.
  ASSERT_FALSE(recorder.empty()) << VSI_FMI_CALL_RECORDER;
  struct Version {
    const char* fmu;
    const char* binary;
    // The words let one expected sequence serve both versions. "start" stands for three calls in
    // FMI 3.0 and four in FMI 2.0, while "ask" is empty for 3.0, whose doStep reports a
    // termination request by itself.
    std::vector<std::pair<std::string, std::vector<std::string>>> words;  // a word's calls
  };
  const Version versions[] = {
      {VSI_FMU3,
       "binaries/x86_64-linux/vsi_servo.so",
       {{"start",
         {"fmi3InstantiateCoSimulation", "fmi3EnterInitializationMode",
          "fmi3ExitInitializationMode"}},
        {"set", {"fmi3SetFloat64"}},
        {"doStep", {"fmi3DoStep"}},
        {"get", {"fmi3GetFloat64"}},
        {"ask", {}},
        {"terminate", {"fmi3Terminate"}},
        {"free", {"fmi3FreeInstance"}}}},
      {VSI_FMU2,
       "binaries/linux64/vsi_servo.so",
       {{"start",
         {"fmi2Instantiate", "fmi2SetupExperiment", "fmi2EnterInitializationMode",
          "fmi2ExitInitializationMode"}},
        {"set", {"fmi2SetReal"}},
        {"doStep", {"fmi2DoStep"}},
        {"get", {"fmi2GetReal"}},
        {"ask", {"fmi2GetBooleanStatus"}},
        {"terminate", {"fmi2Terminate"}},
        {"free", {"fmi2FreeInstance"}}}},
  };
  struct Case {
    const char* what;
    const char* dostep;  // what the recorder's doStep does
    const char* exit;    // what its exit from initialisation does
    int steps;
    const char* calls;  // in the words above
  };
  // With "terminate" two steps are asked for but a single doStep is expected: the request ends the
  // stepping, and its outputs are not fetched. The case with 0 steps is the one whose constructor
  // must throw.
  const Case cases[] = {
      {"steps that work", "ok", "ok", 2, "start set doStep get set doStep get terminate free"},
      {"a termination request", "terminate", "ok", 2, "start set doStep ask terminate free"},
      // After an error the instance may only be freed: the later steps do not call it.
      {"a step that fails", "error", "ok", 3, "start set doStep free"},
      {"a failed initialisation", "ok", "error", 0, "start free"},
  };
  const std::string calls_file = work_ + "/calls.txt";
  ::setenv("VSI_FMI_CALLS", calls_file.c_str(), 1);
  for (const Version& v : versions) {
    const std::string path = work_ + "/recorder.fmu";
    // The recorder is stored under the name load() looks up for this version, beside the real
    // description, so that names and value references resolve as they do for the real FMU.
    write_zip(path,
              {{"modelDescription.xml", FmuArchive(v.fmu).read("modelDescription.xml", 1 << 20)},
               {v.binary, recorder}});
    for (const Case& c : cases) {
      // The recorder appends, so the calls of the previous case have to go first. On the first
      // round there is no file, and the failed removal does no harm.
      std::remove(calls_file.c_str());
      ::setenv("VSI_FMI_DOSTEP", c.dostep, 1);
      ::setenv("VSI_FMI_EXIT", c.exit, 1);
      try {
        // Declared inside the try block so that it is destroyed before the file is read; the
        // terminate and free calls come from that destruction. When the constructor throws, its
        // impl_ member is already built and is destroyed too, which is how the failed
        // initialisation still gets its free call.
        FmuBlock fmu(path);
        double in[6] = {};
        double out[6];
        for (int k = 0; k < c.steps; ++k) fmu.handle()(k * kDt, kDt, in, out);
      } catch (const FmuError& e) {
        // Only the case without steps may end up here; an exception in another case is reported
        // with its message.
        EXPECT_EQ(c.steps, 0) << c.what << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find("initialisation failed"), std::string::npos)
            << e.what();
      }
      // Spells the words out as one call per line, the format the recorder writes. For FMI 2.0,
      // "set doStep" becomes fmi2SetReal and fmi2DoStep on two lines.
      std::string expected;
      std::istringstream words(c.calls);
      for (std::string word; words >> word;) {
        for (const auto& [name, calls] : v.words) {
          if (name == word) {
            for (const std::string& call : calls) expected += call + "\n";
          }
        }
      }
      std::ostringstream made;
      made << std::ifstream(calls_file).rdbuf();
      // Comparing the whole text catches a call too many as well as a missing or misplaced one.
      EXPECT_EQ(made.str(), expected) << v.fmu << ": " << c.what;
    }
  }
  // TearDown() restores only TMPDIR, so these are cleared here to keep them from later tests in
  // the same process.
  for (const char* name : {"VSI_FMI_CALLS", "VSI_FMI_DOSTEP", "VSI_FMI_EXIT"}) ::unsetenv(name);
}

TEST_F(FmuHost, FilesThatAreNoFmu) {
  const std::string dir = work_ + "/dir.fmu";
  fs::create_directory(dir);
  const std::string fifo = work_ + "/fifo.fmu";
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a host that
  // did so would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = work_ + "/text.fmu";
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // file is opened as an FMU.
  std::ofstream(text) << "not a zip\n";
  const std::pair<std::string, const char*> cases[] = {
      {work_ + "/missing.fmu", "cannot open FMU"},
      {dir, "not a regular file"},
      {fifo, "not a regular file"},  // and opening it does not block
      {text, "not a zip archive"},
      {"", "empty file name"},
  };
  for (const auto& [path, message] : cases) {
    try {
      FmuBlock fmu(path);
      ADD_FAILURE() << path << ": accepted";
    } catch (const FmuError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  // A link to an FMU is followed to it.
  const std::string link = work_ + "/link.fmu";
  fs::create_symlink(VSI_FMU3, link);
  FmuBlock linked(link);
  LocalBlock local;
  // A thousand steps, 1 ms of simulated time, are enough to show that the linked FMU loads and
  // runs as the block.
  EXPECT_EQ(first_difference(linked.handle(), local.handle(), 1000), -1);
}

}  // namespace
