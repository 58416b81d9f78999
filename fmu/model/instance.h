// One FMU instance, whatever the FMI version: the block record in its load
// values, the six inputs and outputs, the mode, and the saved states.
//
// The version layers (fmu/fmi3, fmu/fmi2) check their pointers, call these
// methods and pass error() to the importer's logger when a method returns
// false. A refused call changes nothing: not this instance, and never
// another one.
//
// Modes, with the calls allowed in each:
//   instantiated    set inputs and parameters, start time, enter initialisation
//   initialisation  set inputs and parameters, exit initialisation
//   step            set inputs, do steps, terminate
//   terminated      only reads, states, reset and free
// Reads, saved states and reset are allowed in every mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block/block_state.h"
#include "fmu/model/snapshot.h"

namespace vsi::fmu {

enum class Mode { instantiated, initialization, step, terminated };

class Instance {
 public:
  Instance();
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // The reason for the last refusal, naming the call and the bad value.
  const char* error() const { return error_; }
  // A notice a call that succeeded left for the importer's log (status OK),
  // once; nullptr when there is none.
  const char* take_notice() {
    if (!notice_pending_) return nullptr;
    notice_pending_ = false;
    return notice_;
  }
  Mode mode() const { return mode_; }

  // Back to the state right after instantiation: the record in its load
  // values, inputs and parameters at their start values. Saved states stay.
  void reset();

  // FMI 2.0 sets the start time before initialisation, FMI 3.0 with it:
  // the start of the block's grid (grid.h).
  bool set_start_time(const char* call, double start_time);
  bool enter_initialization(const char* call, double start_time);
  bool exit_initialization(const char* call);
  // One communication step to the point t + h: the block's calls k .. K-1
  // on its own grid, vsi::step(record, t_start + i*dt, dt, inputs, outputs)
  // for i = k .. K-1, K the grid point t + h reaches (grid_point). The first
  // point off the grid by more than rounding leaves a notice (take_notice).
  bool do_step(const char* call, double t, double h);
  bool terminate(const char* call);

  // Float64 access by value reference; checks every reference before the
  // first write, so a refused call writes nothing.
  bool get_float64(const char* call, const std::uint32_t* vrs, std::size_t nvr, double* values,
                   std::size_t nvalues);
  bool set_float64(const char* call, const std::uint32_t* vrs, std::size_t nvr,
                   const double* values, std::size_t nvalues);
  // Access with a type the FMU has no variable of: fine for zero references.
  bool no_variables_of_type(const char* call, const char* type, const std::uint32_t* vrs,
                            std::size_t nvr);

  // Number of variables output vr depends on at the same communication
  // point (always none: the timing contract).
  bool dependencies(const char* call, std::uint32_t vr, std::size_t* count);

  // Saved states, owned by this instance until freed or the instance is.
  bool get_state(const char* call, void** state);
  bool set_state(const char* call, const void* state);
  bool free_state(const char* call, void** state);
  bool state_size(const char* call, const void* state, std::size_t* size);
  bool serialize_state(const char* call, const void* state, std::uint8_t* bytes, std::size_t size);
  bool deserialize_state(const char* call, const std::uint8_t* bytes, std::size_t size,
                         void** state);

  // Refuses a call of an interface the FMU does not offer.
  bool not_offered(const char* call, const char* what);
  // Records a refusal with a printf message; returns false.
  [[gnu::format(gnu_printf, 2, 3)]] bool fail(const char* format, ...);
  // Refuses parameter v = value when its rule does not accept it, as
  // "CALL: WHERE parameter NAME = VALUE is refused: WHY (accepted: ...)";
  // false when it refused.
  bool parameter_accepted(const char* call, const char* where, const Variable& v, double value);

  // The block record, for tests and hosts that inspect it.
  const BlockState& record() const { return now_.record; }
  // The grid point reached: t_start + (calls made)*dt.
  double time() const { return now_.time; }
  std::uint64_t calls() const { return now_.calls; }

 private:
  bool mode_is(const char* call, Mode wanted, const char* what);
  Snapshot* owned(const void* state);
  // Copies `from` into *state: the saved state it names, or a new one when it is NULL.
  bool store_state(const char* call, void** state, const Snapshot& from);

  Snapshot now_;                       // the live values
  double* slot_[kVariableCount] = {};  // where each value reference lives in now_
  Snapshot* saved_ = nullptr;          // list of saved states
  Mode mode_ = Mode::instantiated;
  bool off_grid_noted_ = false;  // the notice of points off the grid was given
  double inverse_of_ = 0.0;      // the block step inverse_dt_ is 1/ of
  double inverse_dt_ = 0.0;
  bool notice_pending_ = false;
  char error_[512] = {};
  char notice_[384] = {};
};

// Name of a mode, for messages.
const char* mode_name(Mode m);

}  // namespace vsi::fmu
