// The block behind the IEEE/CIGRE DLL interface. Every instance keeps its
// whole record in the simulator's IntStates and DoubleStates arrays: a step
// copies the record in, runs one block call of the core on it and copies it
// back. Nothing is allocated and nothing lives in static storage but the
// constant model information.
#include <cstdio>
#include <cstring>

#include "block/core.h"
#include "block/record_check.h"
#include "ieee_cigre/ieee_cigre_dll_interface.h"
#include "ieee_cigre/model_info.h"
#include "ieee_cigre/parameters.h"
#include "ieee_cigre/state_layout.h"

namespace {

using Instance = IEEE_Cigre_DLLInterface_Instance;
constexpr int32_T kOk = IEEE_Cigre_DLLInterface_Return_OK;
constexpr int32_T kError = IEEE_Cigre_DLLInterface_Return_Error;

int32_T fail(Instance* instance, const char* message) {
  instance->LastErrorMessage = message;
  return kError;
}

// The first buffer a call needs that the simulator left NULL, as a message
// naming it, or nullptr when all are there. Checking the parameters needs
// the buffer and IntStates (its message area); initialising, DoubleStates too.
const char* missing_for_check(const Instance& instance) {
  if (instance.Parameters == nullptr) {
    return "Parameters is NULL: pass the parameter buffer (7 real64_T: K11 K12 K13 K1 Vbase "
           "Ibase Tiempo)";
  }
  if (instance.IntStates == nullptr) {
    return "IntStates is NULL: allocate the NumIntStates int32_T that Model_GetInfo declares";
  }
  return nullptr;
}

const char* missing_states(const Instance& instance) {
  if (instance.IntStates == nullptr) {
    return "IntStates is NULL: allocate the NumIntStates int32_T that Model_GetInfo declares";
  }
  if (instance.DoubleStates == nullptr) {
    return "DoubleStates is NULL: allocate the NumDoubleStates real64_T that Model_GetInfo "
           "declares";
  }
  return nullptr;
}

// Checks the parameters; on a refusal the message goes to the instance's
// message area in IntStates, which lives as long as the instance.
int32_T check(Instance* instance) {
  char* message = vsi::cigre::message_area(instance->IntStates);
  if (vsi::cigre::check_parameters(instance->Parameters, message, vsi::cigre::kMessageBytes) >= 0) {
    return fail(instance, message);
  }
  return kOk;
}

}  // namespace

extern "C" {

IEEE_CIGRE_EXPORT const IEEE_Cigre_DLLInterface_Model_Info* IEEE_CIGRE_CALL Model_GetInfo(void) {
  return &vsi::cigre::kModelInfo;
}

// Nothing to set up: the simulator owns every byte of the instance.
IEEE_CIGRE_EXPORT int32_T IEEE_CIGRE_CALL Model_FirstCall(Instance* instance) {
  return instance == nullptr ? kError : kOk;
}

IEEE_CIGRE_EXPORT int32_T IEEE_CIGRE_CALL Model_CheckParameters(Instance* instance) {
  if (instance == nullptr) return kError;
  if (const char* missing = missing_for_check(*instance)) return fail(instance, missing);
  return check(instance);
}

// The record in its load values, with the parameters applied. Refused
// parameters leave the arrays marked as holding no instance, so a step
// cannot go on with the state of an earlier run.
IEEE_CIGRE_EXPORT int32_T IEEE_CIGRE_CALL Model_Initialize(Instance* instance) {
  if (instance == nullptr) return kError;
  if (const char* missing = missing_for_check(*instance)) return fail(instance, missing);
  if (const char* missing = missing_states(*instance)) return fail(instance, missing);
  if (check(instance) != kOk) {
    // Whatever the arrays held before, they hold no usable instance now.
    instance->IntStates[vsi::cigre::kMarkerAt] = 0;
    return kError;
  }
  vsi::BlockState s = vsi::load_values();
  vsi::cigre::apply_parameters(s, instance->Parameters);
  vsi::cigre::store_record(s, instance->IntStates, instance->DoubleStates);
  instance->IntStates[vsi::cigre::kMarkerAt] = vsi::cigre::kLayoutMarker;
  return kOk;
}

// One block call: t = Time, dt = the time base, in and out the port buffers.
IEEE_CIGRE_EXPORT int32_T IEEE_CIGRE_CALL Model_Outputs(Instance* instance) {
  if (instance == nullptr) return kError;
  if (const char* missing = missing_states(*instance)) return fail(instance, missing);
  if (instance->ExternalInputs == nullptr) {
    return fail(instance, "ExternalInputs is NULL: pass the input buffer (6 real64_T)");
  }
  if (instance->ExternalOutputs == nullptr) {
    return fail(instance, "ExternalOutputs is NULL: pass the output buffer (6 real64_T)");
  }
  if (instance->IntStates[vsi::cigre::kMarkerAt] != vsi::cigre::kLayoutMarker) {
    return fail(instance,
                "the state arrays hold no initialised instance: call Model_Initialize first "
                "(or restore a snapshot of an initialised instance)");
  }
  double in[vsi::cigre::kPortCount];
  double out[vsi::cigre::kPortCount];
  std::memcpy(in, instance->ExternalInputs, sizeof in);
  vsi::BlockState s;
  vsi::cigre::load_record(s, instance->IntStates, instance->DoubleStates);
  if (const char* fault = vsi::record_fault(s)) [[unlikely]] {
    // Arrays restored from a damaged snapshot: stepping them could overflow.
    char* message = vsi::cigre::message_area(instance->IntStates);
    vsi::cigre::TextBuffer(message, vsi::cigre::kMessageBytes)
        << "the state arrays hold no record of this model (" << fault
        << "): restore an undamaged snapshot or call Model_Initialize";
    return fail(instance, message);
  }
  vsi::step(s, instance->Time, vsi::cigre::kTimeBase, in, out);
  vsi::cigre::store_record(s, instance->IntStates, instance->DoubleStates);
  std::memcpy(instance->ExternalOutputs, out, sizeof out);
  return kOk;
}

// Nothing to release: no call takes anything.
IEEE_CIGRE_EXPORT int32_T IEEE_CIGRE_CALL Model_Terminate(Instance* instance) {
  return instance == nullptr ? kError : kOk;
}

// The model information as text on standard output.
IEEE_CIGRE_EXPORT int32_T IEEE_CIGRE_CALL Model_PrintInfo(void) {
  using vsi::cigre::kModelInfo;
  char text[4096];
  vsi::cigre::TextBuffer t(text, sizeof text);
  t << kModelInfo.ModelName << " " << kModelInfo.ModelVersion << ": " << kModelInfo.ModelDescription
    << "\n  time base ";
  t.number(kModelInfo.FixedStepBaseSampleTime, 15)
      << " s: one Model_Outputs call per time base, each one count of the PWM carrier\n";
  const auto ports = [&t](const char* what, const IEEE_Cigre_DLLInterface_Signal* signals) {
    t << "  " << what << ":";
    for (int i = 0; i < vsi::cigre::kPortCount; ++i) {
      t << (i == 0 ? " " : ", ") << signals[i].Name << " [" << signals[i].Unit << "]";
    }
    t << "\n";
  };
  ports("inputs", kModelInfo.InputPortsInfo);
  ports("outputs", kModelInfo.OutputPortsInfo);
  t << "  parameters:";
  for (int i = 0; i < kModelInfo.NumParameters; ++i) {
    const IEEE_Cigre_DLLInterface_Parameter& p = kModelInfo.ParametersInfo[i];
    t << (i == 0 ? " " : ", ") << p.Name << " = ";
    t.number(p.DefaultValue.Real64_Val, 16);  // the block's values as written
  }
  t << "\n  state per instance: ";
  t.number(kModelInfo.NumIntStates, 15) << " int32_T (IntStates), ";
  t.number(kModelInfo.NumDoubleStates, 15) << " real64_T (DoubleStates)\n";
  std::fputs(text, stdout);
  std::fflush(stdout);
  return kOk;
}

}  // extern "C"
