// An output file appears only when complete, never over a directory or a
// special file, with the permissions of any new file.
#include "bench/output/output_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using vsi::bench::OutputError;
using vsi::bench::OutputFile;

// mkdtemp fills in the six X characters inside the string's own buffer, so the template has to be
// a mutable string. An empty string comes back if no folder could be made.
std::string fresh_dir() {
  std::string tmpl = testing::TempDir() + "/output_XXXXXX";
  char* d = ::mkdtemp(tmpl.data());
  return d != nullptr ? std::string(d) : std::string();
}

// Counts hidden names too, skipping only those that start with ".." and "." itself. A leftover
// ".out.csv.tmp-abc123" therefore counts as one entry, which is what lets the tests notice it.
int entries(const std::string& dir) {
  int n = 0;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = ::readdir(d))
    n += e->d_name[0] == '.' && (e->d_name[1] == '\0' || e->d_name[1] == '.') ? 0 : 1;
  ::closedir(d);
  return n;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(OutputFile, AppearsOnlyOnCommitAndNeverPartially) {
  const std::string dir = fresh_dir();
  const std::string path = dir + "/out.csv";
  {
    OutputFile f(path);
    f.write("partial");
    EXPECT_NE(::access(path.c_str(), F_OK), 0);  // not there while writing
  }                                              // destroyed without commit: a failed run
  EXPECT_EQ(entries(dir), 0);                    // no temporary file left behind either

  {
    // The unnamed stream is destroyed at the end of this statement, so "previous" is flushed and
    // closed before the OutputFile exists.
    std::ofstream(path) << "previous";
    OutputFile f(path);
    f.write("new");
  }
  EXPECT_EQ(read_file(path), "previous");  // an old result survives a failed run

  OutputFile f(path);
  f.write("complete");
  f.commit();
  EXPECT_EQ(read_file(path), "complete");
  // `f` is still alive here, so the single entry shows that the rename used up the temporary name,
  // not that the destructor removed it.
  EXPECT_EQ(entries(dir), 1);
  EXPECT_THROW(f.commit(), OutputError);  // once only
}

TEST(OutputFile, HasThePermissionsOfANewFile) {
  const std::string dir = fresh_dir();
  const mode_t old = ::umask(022);
  OutputFile f(dir + "/page.html");
  f.commit();
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/page.html").c_str(), &st), 0);
  // The constructor sets the mode on the temporary file and the rename carries it over: 0666 &
  // ~022 = 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(OutputFile, RefusesWhatItCannotReplaceWithAFile) {
  const std::string dir = fresh_dir();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {dir + "/missing/out.csv", "No such file or directory"},
      {dir, "it is a directory"},
      {dir + "/", "it is a directory"},
      {"/dev/null", "not a regular file"},
      {fifo, "not a regular file"},
      {"", "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      OutputFile f(c.path);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const OutputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // left as it was
  // The fifo alone is left: no refused case created a temporary file in the folder.
  EXPECT_EQ(entries(dir), 1);
}

}  // namespace
