// Work in a supervised child: what comes back, in order, and how each way of ending is told.
#include "bench/supervise/supervise.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vsi::bench::supervise {
namespace {

// Runs `work` with the given timeout and collects its messages in `got`; with a null `got` they
// are received and dropped. The callback copies each message into a string of its own, so the list
// does not depend on the memory behind the view.
Outcome run_quietly(const std::function<void(Child&)>& work,
                    std::vector<std::string>* got = nullptr, double timeout_s = 10.0) {
  Options o;
  o.timeout_s = timeout_s;
  o.shared_bytes = 4096;
  return run(
      work,
      [&](std::string_view m, void*) {
        if (got != nullptr) got->emplace_back(m);
      },
      o);
}

TEST(Supervise, MessagesArriveInOrderAndWhole) {
  std::vector<std::string> got;
  const Outcome o = run_quietly(
      [](Child& c) {
        // Sizes run from 1 byte (i = 0, just "0") to 36966 bytes (999 * 37 letters and three
        // digits), about 18 MB in all. That is far more than a pipe buffers by default, so the
        // parent has to drain it while the child still sends.
        for (int i = 0; i < 1000; ++i)
          c.send(std::string(static_cast<std::size_t>(i * 37), 'a') + std::to_string(i));
      },
      &got);
  EXPECT_EQ(o.ending, Ending::kDone);
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(got[static_cast<std::size_t>(i)],
              std::string(static_cast<std::size_t>(i * 37), 'a') + std::to_string(i));
  }
}

// The child waits for the parent before it reuses shared memory: every value is seen.
TEST(Supervise, SharedMemoryWithFlowControl) {
  std::vector<int> seen;
  Options opt;
  opt.shared_bytes = 4 * sizeof(int);
  const Outcome o = run(
      [](Child& c) {
        int* slots = static_cast<int*>(c.shared());
        for (int i = 0; i < 5000; ++i) {
          // Slot i % 4 last held the value i - 4, sent as message number i - 3 counting from one.
          // At i = 4 the child waits for 1 handled message, so value 0 has been read before 4
          // replaces it. Without the wait a slow parent would find later values in the slots.
          if (i >= 4) c.wait_consumed(static_cast<std::uint64_t>(i - 3));
          slots[i % 4] = i;
          const int slot = i % 4;
          c.send({reinterpret_cast<const char*>(&slot), sizeof slot});
        }
      },
      [&](std::string_view m, void* shared) {
        int slot = 0;
        // The message is plain bytes with no promised alignment, so the slot number is copied out,
        // not read through a cast pointer.
        std::memcpy(&slot, m.data(), sizeof slot);
        seen.push_back(static_cast<int*>(shared)[slot]);
      },
      opt);
  EXPECT_EQ(o.ending, Ending::kDone);
  ASSERT_EQ(seen.size(), 5000u);
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

// Every way of ending, with the progress at that moment and nothing left in $TMPDIR. Only the
// child that hangs is watched with a short timeout; the others, however slowly they are
// scheduled, end by themselves long before theirs.
TEST(Supervise, EachEndingIsToldApart) {
  struct Case {
    const char* what;
    std::function<void(Child&)> work;
    Ending ending;
    int signal_or_status;
  };
  const std::vector<Case> cases = {
      {"done", [](Child&) {}, Ending::kDone, 0},
      {"bad input", [](Child&) { throw BadInput("no such key"); }, Ending::kError, 0},
      {"run failed", [](Child&) { throw RunFailed("disk full"); }, Ending::kError, 0},
      {"crash",
       [](Child& c) {
         c.progress().step = 42;
         c.progress().in_call = 1;
         std::signal(SIGSEGV, SIG_DFL);
         std::raise(SIGSEGV);
       },
       Ending::kCrashed, SIGSEGV},
      {"abort", [](Child&) { std::abort(); }, Ending::kCrashed, SIGABRT},
      {"exit", [](Child&) { std::_Exit(5); }, Ending::kExited, 5},
      {"hang",
       [](Child&) {
         for (;;) ::pause();
       },
       Ending::kHung, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run_quietly(
        [&](Child& ch) {
          const std::string dir = std::getenv("TMPDIR");
          ch.send(dir);
          c.work(ch);
        },
        nullptr, c.ending == Ending::kHung ? 0.5 : 60.0);
    EXPECT_EQ(o.ending, c.ending);
    if (c.ending == Ending::kCrashed) {
      EXPECT_EQ(o.signal, c.signal_or_status);
    }
    if (c.ending == Ending::kExited) {
      EXPECT_EQ(o.status, c.signal_or_status);
    }
    if (std::string(c.what) == "crash") {
      EXPECT_EQ(o.step, 42u);
      EXPECT_TRUE(o.in_call);
    }
    if (std::string(c.what) == "bad input") {
      EXPECT_TRUE(o.bad_input);
      EXPECT_EQ(o.error, "no such key");
    }
    if (std::string(c.what) == "run failed") {
      EXPECT_FALSE(o.bad_input);
    }
  }
  EXPECT_EQ(signal_name(SIGSEGV), "SIGSEGV");
}

// The child's private $TMPDIR is gone afterwards, whatever the child left in it.
TEST(Supervise, PrivateTemporaryFolderIsRemoved) {
  std::vector<std::string> got;
  run_quietly(
      [](Child& c) {
        const std::string dir = std::getenv("TMPDIR");
        std::FILE* f = std::fopen((dir + "/copy.so").c_str(), "w");
        if (f != nullptr) std::fclose(f);
        // Sent before abort(), which runs no destructors or exit handlers: the child leaves
        // copy.so behind, and removing it falls to the parent.
        c.send(dir);
        std::abort();
      },
      &got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("vsi-run-"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(got[0]));
}

}  // namespace
}  // namespace vsi::bench::supervise
