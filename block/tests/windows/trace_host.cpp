// Replays a trace through a block library the way a simulator does: the
// library is loaded by path, simuser is found by name, and every trace line
// is one call. The six outputs of each call go to the output file.
//
// Built twice from this file: for Windows (the DLL loaded by its path,
// unloaded and checked to be unmapped for a reload, CreateThread; the tests
// run it under Wine) and for Linux (a private copy, std::thread), both
// through the host's loader. Both builds of the block thus see
// the same host code, and their output files can be compared byte for byte.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "block/simuser.h"
#include "block/tests/windows/trace_format.h"

#if defined(_WIN32)
#include <windows.h>

#include "host/loader/shared_library.h"
#else
#include <thread>

#include "host/loader/private_module.h"
#endif

namespace {

constexpr const char* kUsage =
    "usage: vsi_trace_host [OPTIONS] LIBRARY TRACE OUT\n"
    "       vsi_trace_host --compare EXPECTED ACTUAL\n"
    "Loads LIBRARY, finds simuser and makes one call per line of TRACE\n"
    "(t dt in[0..5], each as the 16 hex digits of its IEEE 754 bit pattern;\n"
    "lines starting with # are comments) and writes out[0..5] of each call,\n"
    "encoded the same way, as one line of OUT.\n"
    "  --runs N                replay the trace N times in a row (default 1)\n"
    "  --reload                unload and load LIBRARY again between runs\n"
    "  --idle-thread-every K   after every K calls, start a thread that does\n"
    "                          nothing and wait for it to end\n"
    "  --thread-chunk K        make the calls in chunks of K, every other chunk\n"
    "                          from a newly started thread\n"
#if defined(_WIN32)
    "  --probe DLL             load DLL, which counts thread notifications, and\n"
    "                          print its counts at the end\n"
    "  --notify-every K        after every K calls, call the DLL's entry point\n"
    "                          with the thread notifications and unknown reasons\n"
    "                          (2, 3, 4, 99, 0xffffffff); each must return TRUE\n"
#endif
    "--compare checks two output files for identical bits and names the first\n"
    "call and output that differ.\n";

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

#if defined(_WIN32)

// The block DLL as the simulator holds it: loaded by path, entry by name.
class Library {
 public:
  explicit Library(std::string path) : path_(std::move(path)) { load(); }

  SimuserFn entry() const { return entry_; }

  // Calls the DLL's entry point (the runtime's startup, which hands the
  // reason on to DllMain) the way the loader delivers a notification.
  void notify(DWORD reason) const {
    const auto module = static_cast<HMODULE>(library_.native_handle());
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    const auto entry_point =
        reinterpret_cast<EntryPoint>(base + nt->OptionalHeader.AddressOfEntryPoint);
    if (entry_point(module, reason, nullptr) != TRUE) {
      throw Error("the entry point of '" + path_ + "' returned FALSE for reason " +
                  std::to_string(reason));
    }
  }

  // FreeLibrary, checked to have really unmapped the DLL, then LoadLibrary.
  void reload() {
    const auto code = reinterpret_cast<LPCSTR>(reinterpret_cast<void*>(entry_));
    library_ = vsi::host::SharedLibrary();
    HMODULE still = nullptr;
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            code, &still) != 0) {
      throw Error("'" + path_ + "' is still mapped after FreeLibrary; a reload would not start " +
                  "from a fresh state");
    }
    load();
  }

 private:
  void load() {
    library_ = vsi::host::SharedLibrary(path_);
    entry_ = library_.required<SimuserFn>("simuser");
  }

  std::string path_;
  vsi::host::SharedLibrary library_;
  SimuserFn entry_ = nullptr;
};

template <typename Work>
DWORD WINAPI thread_main(LPVOID arg) {
  (*static_cast<Work*>(arg))();
  return 0;
}

// Runs `work` on a newly started thread and waits for that thread to end.
template <typename Work>
void on_new_thread(Work& work) {
  HANDLE thread = CreateThread(nullptr, 0, &thread_main<Work>, &work, 0, nullptr);
  if (thread == nullptr) {
    throw Error("cannot start a thread (error " + std::to_string(GetLastError()) + ")");
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// A DLL that counts the thread notifications its own DllMain receives:
// evidence that the loader delivered them to the block DLL too.
class NotificationProbe {
 public:
  explicit NotificationProbe(const std::string& path)
      : library_(path), counts_(library_.required<void (*)(long*, long*)>("vsi_probe_counts")) {}
  void report() const {
    long attach = 0;
    long detach = 0;
    counts_(&attach, &detach);
    std::printf("thread notifications seen by the probe: attach %ld, detach %ld\n", attach, detach);
  }

 private:
  vsi::host::SharedLibrary library_;
  void (*counts_)(long*, long*) = nullptr;
};

#else

// The block library as a Linux simulator would hold it. Each load maps a
// private copy, so a reload starts from a freshly loaded state.
class Library {
 public:
  explicit Library(std::string path) : path_(std::move(path)), module_(path_) {}
  SimuserFn entry() const { return module_.simuser(); }
  void reload() {
    module_ = vsi::host::PrivateModule(path_);  // the old copy is closed first
  }

 private:
  std::string path_;
  vsi::host::PrivateModule module_;
};

template <typename Work>
void on_new_thread(Work& work) {
  std::thread(std::ref(work)).join();
}

#endif

// Reads a whole file; `what` names it in error messages.
std::string read_file(const std::string& path, const char* what) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    throw Error(std::string("cannot open ") + what + " '" + path + "': " + std::strerror(errno));
  }
  std::string data;
  char buf[1 << 16];
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    data.append(buf, n);
    if (n < sizeof buf) break;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw Error(std::string("cannot read ") + what + " '" + path + "'");
  return data;
}

// Splits `data` into lines and parses each with `count` hex fields.
// Returns the values of all value lines, `count` per line.
std::vector<double> parse_file(const std::string& data, const std::string& path, int count) {
  using vsi::trace::Parse;
  std::vector<double> values;
  values.reserve(data.size() / (17 * static_cast<size_t>(count)) * static_cast<size_t>(count));
  double line_values[vsi::trace::kInputFields];
  size_t pos = 0;
  size_t line_no = 0;
  while (pos < data.size()) {
    ++line_no;
    size_t eol = data.find('\n', pos);
    if (eol == std::string::npos) eol = data.size();
    int bad = 0;
    const Parse r =
        vsi::trace::parse_line(data.data() + pos, data.data() + eol, line_values, count, &bad);
    const std::string where = path + ":" + std::to_string(line_no) + ": ";
    switch (r) {
      case Parse::kValues:
        values.insert(values.end(), line_values, line_values + count);
        break;
      case Parse::kSkip:
        break;
      case Parse::kBadField:
        throw Error(where + "field " + std::to_string(bad + 1) +
                    " is not 16 hex digits (an IEEE 754 bit pattern)");
      case Parse::kTooFew:
      case Parse::kTooMany:
        throw Error(where + "expected " + std::to_string(count) + " fields");
    }
    pos = eol + 1;
  }
  return values;
}

// Writes `values`, `count` per line, to `path` through a temporary file, so
// no partial output is left behind on failure.
void write_file(const std::string& path, const std::vector<double>& values, int count) {
  const std::string tmp = path + ".part";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) {
    throw Error("cannot create output file '" + tmp + "': " + std::strerror(errno));
  }
  std::vector<char> buf(static_cast<size_t>(count) * 17 * 4096);
  const size_t per_line = static_cast<size_t>(count);
  bool ok = true;
  for (size_t i = 0; ok && i < values.size();) {
    char* p = buf.data();
    for (int lines = 0; lines < 4096 && i < values.size(); ++lines, i += per_line) {
      p = vsi::trace::put_line(p, values.data() + i, count);
    }
    const size_t n = static_cast<size_t>(p - buf.data());
    ok = std::fwrite(buf.data(), 1, n, f) == n;
  }
  ok = std::fclose(f) == 0 && ok;
  std::remove(path.c_str());  // a C runtime's rename may refuse to replace a file
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    throw Error("cannot write output file '" + path + "'");
  }
}

size_t parse_count(const std::string& option, const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (text[0] == '\0' || text[0] == '-' || *end != '\0' || errno != 0 || v == 0) {
    throw Error(option + " needs a positive whole number, got '" + text + "'");
  }
  return static_cast<size_t>(v);
}

struct Options {
  size_t runs = 1;
  bool reload = false;
  size_t idle_thread_every = 0;
  size_t notify_every = 0;
  size_t thread_chunk = 0;
  std::string probe;
  std::vector<std::string> files;
  bool compare = false;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) throw Error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--runs") {
      o.runs = parse_count(a, value());
    } else if (a == "--reload") {
      o.reload = true;
    } else if (a == "--idle-thread-every") {
      o.idle_thread_every = parse_count(a, value());
    } else if (a == "--thread-chunk") {
      o.thread_chunk = parse_count(a, value());
#if defined(_WIN32)
    } else if (a == "--probe") {
      o.probe = value();
    } else if (a == "--notify-every") {
      o.notify_every = parse_count(a, value());
#endif
    } else if (a == "--compare") {
      o.compare = true;
    } else if (a.size() > 1 && a[0] == '-') {
      throw Error("unknown option '" + a + "'");
    } else {
      o.files.push_back(a);
    }
  }
  const size_t want = o.compare ? 2 : 3;
  if (o.files.size() != want) {
    throw Error(o.compare ? "--compare needs two output files" : "expected LIBRARY, TRACE and OUT");
  }
  if ((o.idle_thread_every != 0) + (o.thread_chunk != 0) + (o.notify_every != 0) > 1) {
    throw Error("--idle-thread-every, --thread-chunk and --notify-every cannot be combined");
  }
  return o;
}

// Compares two output files value by value; reports the first difference.
int compare(const std::string& expected_path, const std::string& actual_path) {
  const int n = vsi::trace::kOutputFields;
  const std::vector<double> a =
      parse_file(read_file(expected_path, "output file"), expected_path, n);
  const std::vector<double> b = parse_file(read_file(actual_path, "output file"), actual_path, n);
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
      char ha[17] = {};
      char hb[17] = {};
      vsi::trace::put_hex(ha, a[i]);
      vsi::trace::put_hex(hb, b[i]);
      std::printf("call %llu, out[%llu] differs: %s %s (%.17g) vs %s %s (%.17g)\n",
                  static_cast<unsigned long long>(i / 6 + 1),
                  static_cast<unsigned long long>(i % 6), expected_path.c_str(), ha, a[i],
                  actual_path.c_str(), hb, b[i]);
      return 1;
    }
  }
  if (a.size() != b.size()) {
    std::printf("%s has %llu calls, %s has %llu; the first %llu are identical\n",
                expected_path.c_str(), static_cast<unsigned long long>(a.size() / 6),
                actual_path.c_str(), static_cast<unsigned long long>(b.size() / 6),
                static_cast<unsigned long long>(common / 6));
    return 1;
  }
  std::printf("%llu calls, all six outputs bit-identical\n",
              static_cast<unsigned long long>(a.size() / 6));
  return 0;
}

int replay(const Options& o) {
  const std::string& library_path = o.files[0];
  const std::string& trace_path = o.files[1];
  const std::vector<double> trace =
      parse_file(read_file(trace_path, "trace"), trace_path, vsi::trace::kInputFields);
  const size_t calls = trace.size() / vsi::trace::kInputFields;
  if (calls == 0) throw Error("trace '" + trace_path + "' holds no call");

#if defined(_WIN32)
  // Loaded before any thread starts, so it sees every attach and detach.
  std::optional<NotificationProbe> probe;
  if (!o.probe.empty()) probe.emplace(o.probe);
#endif
  Library library(library_path);
  std::vector<double> outputs(calls * o.runs * vsi::trace::kOutputFields);
  double* out = outputs.data();
  const size_t step = o.thread_chunk + o.idle_thread_every + o.notify_every;  // one is set

  for (size_t run = 0; run < o.runs; ++run) {
    if (run > 0 && o.reload) library.reload();
    const SimuserFn simuser = library.entry();
    size_t chunk = 0;
    for (size_t k = 0; k < calls; ++chunk) {
      const size_t end = step != 0 ? std::min(calls, k + step) : calls;
      auto calls_k_to_end = [&] {
        for (size_t i = k; i < end; ++i) {
          const double* line = &trace[i * vsi::trace::kInputFields];
          simuser(line[0], line[1], line + 2, out);
          out += vsi::trace::kOutputFields;
        }
      };
      if (o.thread_chunk != 0 && chunk % 2 == 1) {
        on_new_thread(calls_k_to_end);
      } else {
        calls_k_to_end();
      }
      if (o.idle_thread_every != 0 && end < calls) {
        auto nothing = [] {};
        on_new_thread(nothing);
      }
#if defined(_WIN32)
      if (o.notify_every != 0 && end < calls) {
        for (const DWORD reason : {DWORD{2}, DWORD{3}, DWORD{4}, DWORD{99}, DWORD{0xffffffff}}) {
          library.notify(reason);
        }
      }
#endif
      k = end;
    }
  }
  write_file(o.files[2], outputs, vsi::trace::kOutputFields);
#if defined(_WIN32)
  if (probe) probe->report();
#endif
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options options;
  try {
    options = parse_options(argc, argv);
  } catch (const Error& e) {
    std::fprintf(stderr, "vsi_trace_host: %s\n%s", e.what(), kUsage);
    return 2;
  }
  try {
    return options.compare ? compare(options.files[0], options.files[1]) : replay(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vsi_trace_host: %s\n", e.what());
    return 1;
  }
}
