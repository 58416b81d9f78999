// The test importer's view of one FMU binary, the same for both FMI
// versions: the call sequences of a co-simulation master, each returning
// whether the FMU answered OK, and the messages its logger received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fmu/tests/importer/fmi_api.h"

namespace vsi::fmu::testing {

class Driver {
 public:
  virtual ~Driver() = default;

  virtual int version() const = 0;  // 3 or 2
  // A new co-simulation instance, or nullptr when the FMU refused.
  virtual void* instantiate(const char* name, const char* token) = 0;
  void* instantiate(const char* name);  // with the model's own token
  virtual void free_instance(void* i) = 0;
  // Start time, then initialisation mode (FMI 2.0: setup experiment first).
  virtual bool enter_initialization(void* i, double start_time) = 0;
  virtual bool exit_initialization(void* i) = 0;
  // A step that returned OK; its grid point reached (FMI 3.0
  // lastSuccessfulTime, FMI 2.0 fmi2LastSuccessfulTime) is then reached().
  virtual bool do_step(void* i, double t, double h) = 0;
  double reached() const { return reached_; }
  virtual bool terminate(void* i) = 0;
  virtual bool reset(void* i) = 0;
  virtual bool set(void* i, const std::uint32_t* vrs, std::size_t n, const double* values) = 0;
  virtual bool get(void* i, const std::uint32_t* vrs, std::size_t n, double* values) = 0;
  virtual bool get_state(void* i, void** state) = 0;
  virtual bool set_state(void* i, void* state) = 0;
  virtual bool free_state(void* i, void** state) = 0;
  virtual bool serialize(void* i, void* state, std::vector<std::uint8_t>& bytes) = 0;
  virtual bool deserialize(void* i, const std::vector<std::uint8_t>& bytes, void** state) = 0;

  // Instantiated, initialised and in step mode, or nullptr.
  void* running(const char* name, double start_time = 0.0);

  // Messages the logger received, oldest first, those with the OK status
  // marked "(OK) "; take_messages() empties them.
  std::vector<std::string> take_messages();
  void log(std::string message) { messages_.push_back(std::move(message)); }

 protected:
  double reached_ = -1.0;

 private:
  std::vector<std::string> messages_;
};

// Drivers over a loaded binary; nullptr with `error` set when a function
// is missing.
std::unique_ptr<Driver> fmi3_driver(const SharedLibrary& lib, std::string& error);
std::unique_ptr<Driver> fmi2_driver(const SharedLibrary& lib, std::string& error);

// The raw function tables behind a driver, for the version's own checks.
const Fmi3Api* fmi3_api_of(const Driver& d);
const Fmi2Api* fmi2_api_of(const Driver& d);
// The callbacks a driver passes, for instantiating by hand.
void fmi3_log(fmi3InstanceEnvironment env, fmi3Status status, fmi3String category,
              fmi3String message);
const fmi2CallbackFunctions* fmi2_callbacks_of(Driver& d);

}  // namespace vsi::fmu::testing
