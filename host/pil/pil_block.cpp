/*
 * Runs the block's firmware in a confined QEMU process and calls it over two FIFOs in a private
 * temporary folder. start() makes the FIFOs, pins the CPU if asked, collects the paths QEMU is
 * granted, launches it and checks the firmware's hello. After that each step() or stack() sends
 * one request and waits for its one reply. A failure in that traffic goes through fail(), which
 * kills QEMU and sets failed_, so later calls are refused. stop() or the destructor ends the run
 * by closing the request FIFO, which the firmware sees as the end of its input.
 */
#include "host/pil/pil_block.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/pil/pil_error.h"

namespace vsi::host {
namespace {

// mkdtemp writes the unique name over the X's in place, so `pattern` is the folder's path
// afterwards. An empty TMPDIR counts as unset.
std::string make_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vsi-pil-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw PilError("cannot make a folder for QEMU in " + pattern + ": " + std::strerror(errno));
  }
  return pattern;
}

// A file QEMU will read (`what`: "the firmware image"): an absolute path to
// a regular file (a FIFO or a device would block or feed QEMU for ever).
std::string checked_file(const std::string& file, const std::string& what) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::canonical(file, ec);
  struct stat st {};
  if (ec || stat(path.c_str(), &st) != 0) {
    throw PilError("cannot open " + what + " '" + file + "'");
  }
  if (!S_ISREG(st.st_mode)) throw PilError(what + " '" + file + "' is not a regular file");
  return path.string();
}

}  // namespace

// QEMU splits option values at commas and reads a doubled one as a literal comma: "a,b" becomes
// "a,,b".
std::string qemu_option_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == ',') out += ',';
  }
  return out;
}

// The target and image are checked before the folder is made, so a failure there leaves nothing to
// undo. From then on the handler must undo what start() got done, since the destructor does not
// run for a half-built object.
PilBlock::PilBlock(PilOptions options) : options_(std::move(options)) {
  if (options_.target == nullptr) throw PilError("no PIL target given");
  options_.image = checked_file(options_.image, "the firmware image");
  folder_ = make_folder();
  try {
    start();
  } catch (...) {
    if (qemu_) qemu_->kill();
    if (to_target_ >= 0) close(to_target_);
    if (from_target_ >= 0) close(from_target_);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    if (pinned_) sched_setaffinity(0, sizeof saved_affinity_, &saved_affinity_);
    throw;
  }
}

void PilBlock::start() {
  // Both FIFOs are opened read-write here, which never blocks, so neither
  // side waits for the other to open its end.
  for (const char* name : {pil::kToTargetFifo, pil::kFromTargetFifo}) {
    const std::string path = folder_ + "/" + name;
    if (mkfifo(path.c_str(), 0600) != 0) {
      throw PilError("cannot make the FIFO " + path + ": " + std::strerror(errno));
    }
  }
  // This end stays blocking, while the other is non-blocking so that read_exactly can keep its
  // time limit. Both are close-on-exec: a copy inherited by QEMU would keep the request FIFO open
  // and hide the end of input.
  to_target_ = open((folder_ + "/" + pil::kToTargetFifo).c_str(), O_RDWR | O_CLOEXEC);
  from_target_ =
      open((folder_ + "/" + pil::kFromTargetFifo).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (to_target_ < 0 || from_target_ < 0) {
    throw PilError("cannot open the FIFOs in " + folder_ + ": " + std::strerror(errno));
  }

  int cpu = -1;
  if (options_.pin) {
    cpu = sched_getcpu();
    // The old mask is saved before it is replaced; pinned_ tells the destructor whether there is
    // anything to restore. The mask is that of the calling thread.
    if (cpu >= 0 && sched_getaffinity(0, sizeof saved_affinity_, &saved_affinity_) == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(static_cast<std::size_t>(cpu), &one);
      pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    // If pinning failed, QEMU is not given a CPU either.
    if (!pinned_) cpu = -1;
  }

  ConfinementPaths grants;
  grants.read = {options_.image};
  for (const std::string& file : options_.qemu_reads)
    grants.read.push_back(checked_file(file, "the file"));
  grants.read_write = {folder_ + "/" + pil::kToTargetFifo, folder_ + "/" + pil::kFromTargetFifo};
  for (const std::string& name : options_.qemu_writes) {
    const std::string path = folder_ + "/" + name;
    // The file must exist before QEMU starts: a rule can be made only for a path that opens, and
    // QEMU may create nothing. O_EXCL makes a name listed twice an error.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw PilError("cannot make " + path + ": " + std::strerror(errno));
    close(fd);
    grants.read_write.push_back(path);
  }

  std::vector<std::string> args = {"-M",
                                   std::string(options_.target->machine),
                                   "-nodefaults",
                                   "-nic",
                                   "none",
                                   "-display",
                                   "none",
                                   "-monitor",
                                   "none",
                                   "-serial",
                                   "none",
                                   "-semihosting-config",
                                   "enable=on,target=native",
                                   "-kernel",
                                   qemu_option_value(options_.image)};
  const std::vector<std::string> sandbox = sandbox_options();
  args.insert(args.end(), sandbox.begin(), sandbox.end());
  // The caller's own arguments go last and are passed as they are, so values with commas must
  // already be escaped.
  args.insert(args.end(), options_.qemu_args.begin(), options_.qemu_args.end());
  qemu_ = std::make_unique<QemuProcess>(options_.qemu, args, folder_, cpu, std::move(grants),
                                        options_.max_file_bytes);

  // This first read also waits for the firmware to boot, under the same time limit as a reply.
  pil::Hello hello{};
  read_exactly(&hello, sizeof hello, "its hello (the image did not start)");
  if (hello.magic != pil::kHelloMagic || hello.version != pil::kProtocolVersion) {
    fail(who() + " is not the block's firmware: its first message is not the expected hello");
  }
  // The name may fill the whole array without a NUL, so its length is bounded by the array.
  const std::string_view name(hello.target, strnlen(hello.target, sizeof hello.target));
  // The state size must match the host's BlockState as well as the name.
  if (name != options_.target->name || hello.state_bytes != sizeof(BlockState)) {
    fail(who() + ": the image '" + options_.image + "' is firmware for the target '" +
         std::string(name) + "', not for " + std::string(options_.target->name));
  }
}

PilBlock::~PilBlock() {
  if (qemu_ && !qemu_->ended()) {
    // The end of its input stops the firmware; QEMU then exits by itself.
    close(to_target_);
    // Marks it closed, so that the cleanup below does not close the descriptor a second time.
    to_target_ = -1;
    // A firmware that does not stop within 2 seconds is killed, so destruction does not wait on it
    // for ever.
    if (!qemu_->wait(2.0)) qemu_->kill();
  }
  // QEMU goes before its folder is removed, as it may still have files open there.
  qemu_.reset();
  if (to_target_ >= 0) close(to_target_);
  if (from_target_ >= 0) close(from_target_);
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
  if (pinned_) sched_setaffinity(0, sizeof saved_affinity_, &saved_affinity_);
}

int PilBlock::pid() const {
  return qemu_ ? qemu_->pid() : -1;
}

std::string PilBlock::who() const {
  return "PIL target " + std::string(options_.target->name) + " (QEMU pid " +
         std::to_string(pid()) + ")";
}

// Does not return. ended() is asked before the kill, so "was stopped" appears only when QEMU was
// still running; the log is read after it, when QEMU can add no more.
void PilBlock::fail(const std::string& message) {
  failed_ = true;
  std::string text = message;
  if (qemu_) {
    if (!qemu_->ended()) text += "; QEMU was stopped";
    qemu_->kill();
    const std::string log = qemu_->log_head();
    if (!log.empty()) text += "; its output: " + log;
  }
  throw PilError(text);
}

// A message may arrive in pieces: `p` and `length` advance until it is complete. The time limit
// covers the whole message and is not restarted by a piece.
void PilBlock::read_exactly(void* buffer, std::size_t length, const std::string& what) {
  auto* p = static_cast<char*>(buffer);
  const auto start = std::chrono::steady_clock::now();
  while (length > 0) {
    // This process also holds the FIFO's write end, so the read reports no end of file when QEMU
    // dies; the ended() test below finds that out.
    const ssize_t n = read(from_target_, p, length);
    if (n > 0) {
      p += n;
      length -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      fail("reading from " + who() + " failed: " + std::strerror(errno));
    }
    // Nothing yet: wait, in slices, so that an ended QEMU is noticed.
    pollfd fd{from_target_, POLLIN, 0};
    const int r = poll(&fd, 1, 100);
    // Waiting data is taken before QEMU's state is looked at, so a message sent just before it
    // ended is still read.
    if (r > 0) continue;
    if (qemu_->ended()) {
      fail(who() + " ended (" + qemu_->exit_status() + ") before it sent " + what);
    }
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    // A limit of zero or less means waiting for as long as QEMU runs.
    if (options_.timeout_s > 0 && waited.count() >= options_.timeout_s) {
      char limit[32];
      std::snprintf(limit, sizeof limit, "%g", options_.timeout_s);
      fail(who() + " did not send " + what + " within " + limit + " s");
    }
  }
}

// Requests and replies carry no number to match them by, so each reply must be read in full before
// the next request is written.
void PilBlock::exchange(const pil::Request& request, pil::Reply& reply, const char* what) {
  if (failed_) throw PilError(who() + " failed before; it takes no more calls");
  const ssize_t n = write(to_target_, &request, sizeof request);
  if (n != static_cast<ssize_t>(sizeof request)) {
    fail("writing to " + who() + " failed: " + std::strerror(errno));
  }
  read_exactly(&reply, sizeof reply, what);
}

void PilBlock::step(double t, double dt, const double* in, double* out) {
  pil::Request request{pil::RequestKind::kStep, 0, t, dt, {}};
  // Copies the request's whole array, so `in` must hold that many values, and `out` likewise for
  // the reply. If the exchange throws, `out` is left untouched.
  std::memcpy(request.in, in, sizeof request.in);
  pil::Reply reply;
  exchange(request, reply, "the answer to a call");
  std::memcpy(out, reply.out, sizeof reply.out);
}

// Lets a plain function pointer reach step(): `self` must point to a live PilBlock.
void PilBlock::call(void* self, double t, double dt, const double* in, double* out) {
  static_cast<PilBlock*>(self)->step(t, dt, in, out);
}

pil::StackFigures PilBlock::stack() {
  const pil::Request request{pil::RequestKind::kStack, 0, 0.0, 0.0, {}};
  pil::Reply reply;
  exchange(request, reply, "its stack figures");
  return reply.stack;
}

void PilBlock::stop() {
  if (failed_) throw PilError(who() + " failed before");
  close(to_target_);
  to_target_ = -1;
  // Without a time limit it waits up to 1e9 s, some 31 years.
  if (!qemu_->wait(options_.timeout_s > 0 ? options_.timeout_s : 1e9)) {
    fail(who() + " did not stop at the end of its input");
  }
  // Ending is not enough: any status but 0 is reported as a failure.
  if (qemu_->exit_status() != "status 0") {
    fail(who() + " ended with " + qemu_->exit_status() + " at the end of its input");
  }
}

}  // namespace vsi::host
