/*
 * Adapts the C interfaces of FMI 3.0 and FMI 2.0 to one set of calls, so the same walk can run on
 * either version. A factory loads the binary's function table and hands out a driver only if
 * nothing is missing; the driver's calls then go through that table, and a status becomes true for
 * OK alone, so a warning counts as failure. The FMU receives the driver's address as its logger
 * environment, which brings its messages back into the list that take_messages() empties.
 * Instances must therefore be freed before their driver is destroyed.
 */
#include "fmu/tests/importer/driver.h"

#include <cstdarg>
#include <cstdio>

#include "fmu/model/variables.h"

namespace vsi::fmu::testing {

void* Driver::instantiate(const char* name) {
  return instantiate(name, kInstantiationToken);
}

// When initialisation fails the instance is freed here, so a caller that gets nullptr has nothing
// to release; whatever the FMU logged stays available from take_messages().
void* Driver::running(const char* name, double start_time) {
  void* i = instantiate(name);
  if (i == nullptr) return nullptr;
  if (!enter_initialization(i, start_time) || !exit_initialization(i)) {
    free_instance(i);
    return nullptr;
  }
  return i;
}

std::vector<std::string> Driver::take_messages() {
  std::vector<std::string> m;
  // The swap leaves messages_ empty, so the next take holds only what was logged since; refusal
  // checks rely on this to tie a message to one call.
  m.swap(messages_);
  return m;
}

// Messages logged with the OK status are marked "(OK) ".
void fmi3_log(fmi3InstanceEnvironment env, fmi3Status status, fmi3String, fmi3String message) {
  static_cast<Driver*>(env)->log(std::string(status == fmi3OK ? "(OK) " : "") +
                                 (message != nullptr ? message : "(NULL message)"));
}

namespace {

// FMI 2.0's logger takes a printf format; the instance name goes first.
void fmi2_log(fmi2ComponentEnvironment env, fmi2String instance_name, fmi2Status status, fmi2String,
              fmi2String message, ...) {
  char text[2048];
  va_list args;
  va_start(args, message);
  // Text beyond 2047 characters is cut to fit the buffer. The instance name is joined on after
  // formatting, so percent signs in a name such as "ctrl%s%n%d" are not read as directives here.
  std::vsnprintf(text, sizeof text, message, args);
  va_end(args);
  static_cast<Driver*>(env)->log(std::string(status == fmi2OK ? "(OK) " : "") +
                                 (instance_name != nullptr ? instance_name : "") + ": " + text);
}

class Fmi3Driver final : public Driver {
 public:
  Fmi3Api api;

  int version() const override { return 3; }
  void* instantiate(const char* name, const char* token) override {
    // Event mode and early return are both declined, so do_step can treat either one as a failure.
    // The environment is cast to Driver* first because the logger casts the void* back to exactly
    // that type.
    return api.fmi3InstantiateCoSimulation(name, token, nullptr, false, false, false, false,
                                           nullptr, 0, static_cast<Driver*>(this), &fmi3_log,
                                           nullptr);
  }
  using Driver::instantiate;
  void free_instance(void* i) override { api.fmi3FreeInstance(i); }
  bool enter_initialization(void* i, double start) override {
    return api.fmi3EnterInitializationMode(i, false, 0.0, start, false, 0.0) == fmi3OK;
  }
  bool exit_initialization(void* i) override { return api.fmi3ExitInitializationMode(i) == fmi3OK; }
  bool do_step(void* i, double t, double h) override {
    // The flags start true and reached_ starts at -1.0, so an FMU that answers OK without writing
    // its results fails the step or shows an impossible time, not the previous step's.
    bool event = true, stop = true, early = true;
    reached_ = -1.0;
    const bool ok = api.fmi3DoStep(i, t, h, true, &event, &stop, &early, &reached_) == fmi3OK;
    return ok && !event && !stop && !early;
  }
  bool terminate(void* i) override { return api.fmi3Terminate(i) == fmi3OK; }
  bool reset(void* i) override { return api.fmi3Reset(i) == fmi3OK; }
  bool set(void* i, const std::uint32_t* vrs, std::size_t n, const double* v) override {
    // FMI 3.0 counts values apart from references because a variable may be an array; here each is
    // a scalar, so n serves for both.
    return api.fmi3SetFloat64(i, vrs, n, v, n) == fmi3OK;
  }
  bool get(void* i, const std::uint32_t* vrs, std::size_t n, double* v) override {
    return api.fmi3GetFloat64(i, vrs, n, v, n) == fmi3OK;
  }
  bool get_state(void* i, void** s) override { return api.fmi3GetFMUState(i, s) == fmi3OK; }
  bool set_state(void* i, void* s) override { return api.fmi3SetFMUState(i, s) == fmi3OK; }
  bool free_state(void* i, void** s) override { return api.fmi3FreeFMUState(i, s) == fmi3OK; }
  bool serialize(void* i, void* s, std::vector<std::uint8_t>& bytes) override {
    std::size_t size = 0;
    if (api.fmi3SerializedFMUStateSize(i, s, &size) != fmi3OK) return false;
    bytes.assign(size, 0);
    return api.fmi3SerializeFMUState(i, s, bytes.data(), size) == fmi3OK;
  }
  bool deserialize(void* i, const std::vector<std::uint8_t>& bytes, void** s) override {
    return api.fmi3DeserializeFMUState(i, bytes.data(), bytes.size(), s) == fmi3OK;
  }
};

class Fmi2Driver final : public Driver {
 public:
  Fmi2Api api;
  // A member and not a local, because instantiation passes its address and the FMU may call the
  // logger for as long as the instance lives.
  fmi2CallbackFunctions callbacks{&fmi2_log, nullptr, nullptr, nullptr, static_cast<Driver*>(this)};

  int version() const override { return 2; }
  void* instantiate(const char* name, const char* token) override {
    return api.fmi2Instantiate(name, fmi2CoSimulation, token, nullptr, &callbacks, fmi2False,
                               fmi2False);
  }
  using Driver::instantiate;
  void free_instance(void* i) override { api.fmi2FreeInstance(i); }
  bool enter_initialization(void* i, double start) override {
    // Tolerance and stop time are flagged as undefined, so their 0.0 has no meaning. If the setup
    // is refused, initialisation mode is not requested.
    return api.fmi2SetupExperiment(i, fmi2False, 0.0, start, fmi2False, 0.0) == fmi2OK &&
           api.fmi2EnterInitializationMode(i) == fmi2OK;
  }
  bool exit_initialization(void* i) override { return api.fmi2ExitInitializationMode(i) == fmi2OK; }
  bool do_step(void* i, double t, double h) override {
    reached_ = -1.0;
    // FMI 2.0 reports the time reached through a separate query, made only after an OK step; after
    // a refused step reached() stays at -1.0.
    return api.fmi2DoStep(i, t, h, fmi2True) == fmi2OK &&
           api.fmi2GetRealStatus(i, fmi2LastSuccessfulTime, &reached_) == fmi2OK;
  }
  bool terminate(void* i) override { return api.fmi2Terminate(i) == fmi2OK; }
  bool reset(void* i) override { return api.fmi2Reset(i) == fmi2OK; }
  bool set(void* i, const std::uint32_t* vrs, std::size_t n, const double* v) override {
    return api.fmi2SetReal(i, vrs, n, v) == fmi2OK;
  }
  bool get(void* i, const std::uint32_t* vrs, std::size_t n, double* v) override {
    return api.fmi2GetReal(i, vrs, n, v) == fmi2OK;
  }
  bool get_state(void* i, void** s) override { return api.fmi2GetFMUstate(i, s) == fmi2OK; }
  bool set_state(void* i, void* s) override { return api.fmi2SetFMUstate(i, s) == fmi2OK; }
  bool free_state(void* i, void** s) override { return api.fmi2FreeFMUstate(i, s) == fmi2OK; }
  bool serialize(void* i, void* s, std::vector<std::uint8_t>& bytes) override {
    std::size_t size = 0;
    if (api.fmi2SerializedFMUstateSize(i, s, &size) != fmi2OK) return false;
    bytes.assign(size, 0);
    return api.fmi2SerializeFMUstate(i, s, reinterpret_cast<fmi2Byte*>(bytes.data()), size) ==
           fmi2OK;
  }
  bool deserialize(void* i, const std::vector<std::uint8_t>& bytes, void** s) override {
    return api.fmi2DeSerializeFMUstate(i, reinterpret_cast<const fmi2Byte*>(bytes.data()),
                                       bytes.size(), s) == fmi2OK;
  }
};

}  // namespace

// The table holds addresses inside the library, so `lib` must stay open while the driver is in
// use. `error` is written only on failure.
std::unique_ptr<Driver> fmi3_driver(const SharedLibrary& lib, std::string& error) {
  auto d = std::make_unique<Fmi3Driver>();
  std::string missing;
  if (!d->api.load(lib, missing)) {
    error = "the binary does not export: " + missing;
    return nullptr;
  }
  return d;
}

std::unique_ptr<Driver> fmi2_driver(const SharedLibrary& lib, std::string& error) {
  auto d = std::make_unique<Fmi2Driver>();
  std::string missing;
  if (!d->api.load(lib, missing)) {
    error = "the binary does not export: " + missing;
    return nullptr;
  }
  return d;
}

const Fmi3Api* fmi3_api_of(const Driver& d) {
  // The cast checks the driver's real type, so a driver of the other version yields nullptr. The
  // table belongs to the driver and is valid only as long as it is.
  auto* p = dynamic_cast<const Fmi3Driver*>(&d);
  return p != nullptr ? &p->api : nullptr;
}

const Fmi2Api* fmi2_api_of(const Driver& d) {
  auto* p = dynamic_cast<const Fmi2Driver*>(&d);
  return p != nullptr ? &p->api : nullptr;
}

const fmi2CallbackFunctions* fmi2_callbacks_of(Driver& d) {
  auto* p = dynamic_cast<Fmi2Driver*>(&d);
  return p != nullptr ? &p->callbacks : nullptr;
}

}  // namespace vsi::fmu::testing
