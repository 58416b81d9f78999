// SharedLibrary: what a caller is told when a library cannot be used (each
// message names the file), typed lookups, and ownership that moves.
#include "host/loader/shared_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "block/simuser.h"

namespace {

using vsi::host::LoadError;
using vsi::host::SharedLibrary;

// The message of the LoadError that `load` throws, or "" when it throws none.
template <class Load>
std::string load_error(Load load) {
  // Other exception types pass through and fail the test. The empty string for "no throw" cannot
  // match a non-empty expected prefix, so a load that wrongly succeeds is reported too.
  try {
    load();
  } catch (const LoadError& e) {
    return e.what();
  }
  return "";
}

TEST(SharedLibrary, EachFailureNamesTheFile) {
  // This file exists and can be read, so the loader gets as far as rejecting its contents, unlike
  // the missing file below.
  const std::string text = ::testing::TempDir() + "shared_library_text.so";
  std::FILE* f = std::fopen(text.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("plain text\n", f);
  std::fclose(f);
  const std::string missing = ::testing::TempDir() + "no_such_library.so";
  struct Case {
    const char* what;
    std::string message;
    std::string expected;
  };
  // The loads run while this array is initialised, so the text file has to exist until then and is
  // removed only at the end.
  const Case cases[] = {
      {"a missing file", load_error([&] { SharedLibrary lib(missing); }),
       "'" + missing + "' is not a loadable library: "},
      {"a file that is no library", load_error([&] { SharedLibrary lib(text); }),
       "'" + text + "' is not a loadable library: "},
      {"a file shown by another name", load_error([&] { SharedLibrary lib(text, "user.so"); }),
       "'user.so' is not a loadable library: user.so: "},
      {"a missing symbol",
       load_error([] { SharedLibrary(VSI_BLOCK_LIBRARY).required<SimuserFn>("no_such_entry"); }),
       std::string("library '") + VSI_BLOCK_LIBRARY + "' does not export no_such_entry"},
  };
  // Only the start is compared, because the rest is the loader's own wording and differs between
  // systems. In the "user.so" case the prefix holds the name twice: the second one shows that the
  // path inside the loader's text was replaced as well.
  for (const Case& c : cases) {
    EXPECT_EQ(c.message.substr(0, c.expected.size()), c.expected) << c.what;
  }
  std::remove(text.c_str());
}

TEST(SharedLibrary, FunctionsByNameAndOwnershipThatMoves) {
  SharedLibrary lib(VSI_BLOCK_LIBRARY);
  const SimuserFn simuser = lib.function<SimuserFn>("simuser");
  ASSERT_NE(simuser, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(simuser), lib.address("simuser"));
  EXPECT_EQ(lib.function<SimuserFn>("no_such_entry"), nullptr);
  EXPECT_FALSE(lib.exports("no_such_entry"));
  double in[6] = {50.0, 0.0, 10e3, 400.0, 0.0, 0.0};
  double out[6] = {};
  simuser(0.0, 1e-6, in, out);  // a call through the typed pointer

  // The move hands over the handle without reloading, which is why the same function address is
  // expected from `moved` below.
  SharedLibrary moved(std::move(lib));
  EXPECT_FALSE(lib.is_open());  // NOLINT(bugprone-use-after-move): moved-from is closed
  EXPECT_EQ(lib.function<SimuserFn>("simuser"), nullptr);
  EXPECT_TRUE(moved.is_open());
  EXPECT_EQ(moved.function<SimuserFn>("simuser"), simuser);
  // Assigning an empty library closes the held one; `simuser` must not be called after this.
  moved = SharedLibrary();
  EXPECT_FALSE(moved.is_open());
}

}  // namespace
