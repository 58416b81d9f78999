// Reading untrusted input files: what is read, what is refused, and that nothing blocks.
#include "bench/files/input_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/testing/command.h"

namespace vsi::bench::files {
namespace {

// Returns the refusal message, or "no error" when the read succeeds; that text contains none of
// the fragments the tests look for, so an unexpected success fails and shows up in the output.
// Another exception type is not caught here and fails the test.
std::string error_of(const std::string& path, std::uintmax_t max_bytes = 1000) {
  try {
    read_input_file(path, "scenario file", max_bytes);
  } catch (const InputFileError& e) {
    return e.what();
  }
  return "no error";
}

TEST(InputFile, ReadsRegularFilesThroughLinks) {
  const std::string dir = testing_support::make_scratch_dir("input_file");
  std::ofstream(dir + "/a.toml") << "x = 1\n";
  std::filesystem::create_symlink(dir + "/a.toml", dir + "/link.toml");
  // The cap is inclusive: the text is exactly 6 bytes, and 6 > 6 is false, so it is still read.
  const InputFile f = read_input_file(dir + "/link.toml", "scenario file", 6);
  EXPECT_EQ(f.text, "x = 1\n");
  // The identity comes from the opened target, while the path stays the link as given.
  EXPECT_EQ(f.id, file_id(dir + "/a.toml"));
  EXPECT_EQ(f.path, dir + "/link.toml");
  std::filesystem::remove_all(dir);
}

// Anything but a regular file is refused before it is opened: a FIFO with no writer would
// block an open for reading, a device would be read forever.
TEST(InputFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  const std::string dir = testing_support::make_scratch_dir("input_file");
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir + "/fifo", dir + "/link-to-fifo");
  // One byte over error_of's default cap of 1000, so the size from fstat refuses it before any
  // read.
  std::ofstream(dir + "/big") << std::string(1001, 'x');
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir + "/sock";
  // Strictly less, because copy() adds no terminator: the zeroed addr must keep at least one null
  // byte after the path.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  sock_path.copy(addr.sun_path, sock_path.size());
  // Binding is what creates the socket's entry in the folder; nothing has to listen on it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  // Fragments, not whole messages, so the system's error text may continue after "No such file".
  const Case cases[] = {
      {dir, "scenario file '" + dir + "' is a directory, not a regular file"},
      {dir + "/fifo", "is a FIFO, not a regular file"},
      {dir + "/link-to-fifo", "is a FIFO, not a regular file"},
      {dir + "/sock", "is a socket, not a regular file"},
      {"/dev/zero", "scenario file '/dev/zero' is a device, not a regular file"},
      {"/dev/tty", "is a device"},
      {dir + "/big", "is larger than 1000 bytes"},
      {dir + "/missing", "cannot read scenario file '" + dir + "/missing': No such file"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(error_of(c.path).find(c.message), std::string::npos)
        << c.path << ": " << error_of(c.path);
  }
  ::close(sock);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vsi::bench::files
