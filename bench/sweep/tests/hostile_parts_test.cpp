// Part files are untrusted input: sweep-merge (and a sweep continuing from its rows file)
// against crafted parts, one table of cases. Each case is shard 1 of a 2-run sweep, merged
// beside a sound shard 0; each must be refused as bad input (exit 2) with a message naming the
// part and what is wrong, write nothing, change no part, and stay within time and memory
// bounds (a part that claims huge counts or nests deeply allocates nothing for it).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench/testing/command.h"

namespace {

using Json = nlohmann::json;
using vsi::testing_support::read_file;

constexpr const char* kSweep = R"(events = []
[run]
duration = 0.01
[[axis]]
key = "filter.L"
values = [200e-6, 300e-6]
)";

// A part as its lines: the header and the rows.
struct PartLines {
  Json header;
  std::vector<Json> rows;
  // dump() without an indent gives one line per value, and each line ends in a newline, the last
  // one too. The reader takes a last row without its newline as cut short, so this newline must
  // stay.
  std::string text() const {
    std::string out = header.dump() + "\n";
    for (const Json& r : rows) out += r.dump() + "\n";
    return out;
  }
};

PartLines parse_part(const std::string& text) {
  std::istringstream in(text);
  PartLines p;
  std::string line;
  std::getline(in, line);
  p.header = Json::parse(line);
  while (std::getline(in, line)) p.rows.push_back(Json::parse(line));
  return p;
}

class HostileParts : public vsi::testing_support::ScratchFolderTest {
 protected:
  HostileParts() : ScratchFolderTest("hostileparts", VSIBENCH) {}
  // Both shards are run because the tests need a sound neighbour (shard 0) as well as the template
  // (shard 1). A failed ASSERT here ends SetUp, and gtest then skips the test body, so no case
  // runs on a missing template.
  void SetUp() override {
    ScratchFolderTest::SetUp();
    write("s.toml", kSweep);
    for (int k = 0; k < 2; ++k) {
      const auto r = run(fmt::format("sweep s.toml --jobs 1 --shard {}/2 --out good", k));
      ASSERT_EQ(r.code, 0) << r.err;
    }
    good1_ = read_file(path("good/part-1-of-2.json"));
  }
  std::string good1_;
};

struct Case {
  std::string name;
  // Returns text and not a PartLines, because several cases cannot be held as JSON values: a cut
  // row, a number out of range, bytes that are not UTF-8.
  std::function<std::string(PartLines&)> craft;  // the crafted part's text
  std::string says;                              // in the message
};

std::string as_text(PartLines& p) {
  return p.text();
}

TEST_F(HostileParts, EveryCraftedPartIsRefusedNamingThePart) {
  const std::string deep(30'000'000, '[');  // 3·10^7 levels, 30 MB
  const std::vector<Case> cases = {
      {"shard 5 of 10^18",
       [](PartLines& p) {
         p.header["shard"] = 5;
         p.header["shards"] = 1'000'000'000'000'000'000ULL;
         return as_text(p);
       },
       "shard 5 of 1000000000000000000 in a sweep of 2 runs"},
      {"a member count of 2^63",
       [](PartLines& p) {
         p.header["members"] = 9'223'372'036'854'775'808ULL;
         return as_text(p);
       },
       "the header's 'members' is 9223372036854775808, but the sweep it carries has 1"},
      {"a run count of 0 for a 2-run sweep",
       [](PartLines& p) {
         p.header["runs"] = 0;
         return as_text(p);
       },
       "the header's 'runs' is 0, but the sweep it carries has 2"},
      {"a swept value not on the grid",
       [](PartLines& p) {
         p.rows[0]["swept"][0] = 2.5e-4;
         return as_text(p);
       },
       "line 2: run 1 has swept values that are not its run's in the sweep the part carries"},
      {"an axis value changed in the resolved sweep only",
       [](PartLines& p) {
         p.header["sweep"]["axes"][0]["values"][1] = 2.5e-4;
         return as_text(p);
       },
       "the header's 'sweep' is not the sweep file it carries"},
      {"the sweep file changed, the rows kept",
       [](PartLines& p) {
         std::string f = p.header["sweep_file"];
         f.replace(f.find("300e-6"), 6, "250e-6");
         p.header["sweep_file"] = f;
         return as_text(p);
       },
       "the header's 'sweep' is not the sweep file it carries"},
      {"a fingerprint that is not its sweep's",
       [](PartLines& p) {
         p.header["fingerprint"] = "0123456789abcdef";
         return as_text(p);
       },
       "the header's 'fingerprint' 0123456789abcdef is not that of its sweep"},
      {"a carried sweep file that is no sweep",
       [](PartLines& p) {
         p.header["sweep_file"] = "[[axis]]\nkey = 3\n";
         return as_text(p);
       },
       "the sweep file it carries is not a valid sweep"},
      {"a row of 200 000 windows",
       [](PartLines& p) {
         Json w = Json::array();
         for (int i = 0; i < 200'000; ++i) w.push_back({1, 1, 1, 1, 1, 1, 1, 1});
         p.rows[0]["windows"] = w;
         return as_text(p);
       },
       "line 2: a row has more windows or events than a scenario may have"},
      {"a row longer than any row",
       [](PartLines& p) {
         p.rows[0]["message"] = std::string(5 << 20, 'x');
         return as_text(p);
       },
       "line 2 is longer than 4194304 bytes"},
      {"nested 3·10^7 deep", [&deep](PartLines&) { return deep + "\n"; },
       "line 1: nested deeper than 16 levels"},
      {"nested deep in a row",
       [&deep](PartLines& p) { return p.header.dump() + "\n" + deep.substr(0, 1000) + "\n"; },
       "line 2: nested deeper than 16 levels"},
      {"1e400 as a figure",
       [](PartLines& p) {
         std::string t = p.header.dump() + "\n" + p.rows[0].dump() + "\n";
         const std::string key = "\"loop_radius\":";
         const auto at = t.rfind(key) + key.size();
         t.replace(at, t.find(',', at) - at, "1e400");
         return t;
       },
       "line 2: the number at key 'loop_radius' is out of range"},
      {"-1e400 as a count",
       [](PartLines& p) {
         std::string t = p.header.dump();
         const std::string key = "\"members\":";
         const auto at = t.find(key) + key.size();
         t.replace(at, t.find_first_of(",}", at) - at, "-1e400");
         return t + "\n" + p.rows[0].dump() + "\n";
       },
       "line 1: the number at key 'members' is out of range"},
      {"a count that is text",
       [](PartLines& p) {
         p.header["shards"] = "2";
         return as_text(p);
       },
       "the header's 'shards' is missing or of the wrong type"},
      {"a row of another shard",
       [](PartLines& p) {
         p.rows[0]["run"] = 0;
         return as_text(p);
       },
       "line 2: run 0 where shard 1 of 2 has run 1"},
      {"a run that is no number",
       [](PartLines& p) {
         p.rows[0]["run"] = "one";
         return as_text(p);
       },
       "line 2: a row's field is missing or of the wrong type"},
      {"a row twice",
       [](PartLines& p) {
         p.rows.push_back(p.rows[0]);
         return as_text(p);
       },
       "line 3: more rows than the 1 runs of shard 1 of 2"},
      {"no rows", [](PartLines& p) { return p.header.dump() + "\n"; },
       "holds 0 runs; shard 1 of 2 has 1"},
      {"a last row cut short",
       [](PartLines& p) {
         const std::string t = as_text(p);
         return t.substr(0, t.size() - 10);
       },
       "line 2: the last row is cut short (no newline)"},
      {"a part of the old format",
       [](PartLines& p) {
         p.header["vsibench_sweep_part"] = 1;
         return as_text(p);
       },
       "is a part in another format (vsibench_sweep_part 1)"},
      {"bytes that are not UTF-8",
       [](PartLines& p) { return p.header.dump() + "\n{\"run\": \"\xff\xfe\"}\n"; },
       "line 2 is not valid JSON"},
      {"an empty file", [](PartLines&) { return std::string(); }, "is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path("parts"));
    std::filesystem::create_directories(path("parts"));
    std::filesystem::copy_file(path("good/part-0-of-2.json"), path("parts/part-0-of-2.json"));
    PartLines p = parse_part(good1_);
    const std::string crafted = c.craft(p);
    write("parts/part-1-of-2.json", crafted);
    const auto start = std::chrono::steady_clock::now();
    const auto r = vsi::testing_support::run_in(dir_, "/usr/bin/time -f 'maxrss %M' timeout 120 " +
                                                          std::string(VSIBENCH) +
                                                          " sweep-merge parts --out out");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("'parts/part-1-of-2.json'"), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_FALSE(std::filesystem::exists(path("out")));
    EXPECT_TRUE(read_file(path("parts/part-1-of-2.json")) == crafted);
    // A guard against a hang (the watchdog stops the merge at 120 s), not a speed check.
    EXPECT_LT(seconds, 100.0);
    const auto rss = r.err.rfind("maxrss ");
    ASSERT_NE(rss, std::string::npos) << r.err.substr(0, 2000);
    // Peak memory, KiB: the largest crafted part is 30 MB.
    EXPECT_LT(std::stol(r.err.substr(rss + 7)), 600'000) << c.name;
  }
}

// The rows file of a sweep in progress is read by the same rules: a crafted one in --out is
// taken only as far as its rows are sound (the runs from there are made again), and one that
// carries another sweep is refused without being changed.
TEST_F(HostileParts, ACraftedRowsFileIsKeptOnlyAsFarAsItIsSound) {
  PartLines p = parse_part(read_file(path("good/part-1-of-2.json")));
  std::filesystem::create_directories(path("again"));
  // Shard 1's rows file with its row's swept value moved off the grid.
  p.rows[0]["swept"][0] = 2.5e-4;
  // The name under which a sweep with --shard 1/2 keeps its rows until the part is complete.
  write("again/part-1-of-2.json.partial", p.text());
  auto r = run("sweep s.toml --jobs 1 --shard 1/2 --out again");
  ASSERT_EQ(r.code, 0) << r.err;
  // The very first row is unsound, so nothing is left to continue from: the sweep succeeds but
  // starts at the beginning, and the finished part must equal the untouched one byte for byte.
  EXPECT_EQ(r.err.find("continuing from"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(path("again/part-1-of-2.json")) == good1_);

  // Starts again from the sound part, so that the header is the only thing wrong this time. A bad
  // row costs only its runs; a bad header refuses the whole file.
  p = parse_part(good1_);
  p.header["members"] = 9'223'372'036'854'775'808ULL;
  write("again/part-1-of-2.json.partial", p.text());
  r = run("sweep s.toml --jobs 1 --shard 1/2 --out again");
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("the header's 'members' is 9223372036854775808"), std::string::npos)
      << r.err;
  EXPECT_TRUE(read_file(path("again/part-1-of-2.json.partial")) == p.text());
}

}  // namespace
