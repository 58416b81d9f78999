// An IEEE/CIGRE model that answers as a broken or hostile one may: built
// once per case from this file with -D flags (host/cigre/tests/CMakeLists.txt).
// Without flags it is a well-formed model of the block's ports and
// parameters whose outputs are all zero.
//
//   HOSTILE_FIRST_ANSWER, HOSTILE_CHECK_ANSWER, HOSTILE_INIT_ANSWER
//                          the answer of Model_FirstCall, _CheckParameters, _Initialize
//   HOSTILE_STEP_ANSWER    the answer of Model_Outputs from step HOSTILE_FROM_STEP on
//   HOSTILE_GENERAL_TEXT   LastGeneralMessage with that answer
//   HOSTILE_ERROR_TEXT     LastErrorMessage with that answer
//   HOSTILE_TEXT_WITH_OK   those texts beside an OK answer too
//   HOSTILE_VARYING        the general message names the step (a new text every step)
//   HOSTILE_INPUTS, HOSTILE_PARAMETERS
//                          the declared counts
//   HOSTILE_NULL_TABLE     1, 2, 3: InputPortsInfo, OutputPortsInfo, ParametersInfo NULL
//   HOSTILE_NULL_NAME      1: input port 1's Name NULL; 3: parameter 1's Name NULL
//   HOSTILE_CRASH, HOSTILE_HANG
//                          Model_Outputs crashes, or never returns, from HOSTILE_FROM_STEP on
#include <cstdio>

#include "block/contract.h"
#define VSI_IEEE_CIGRE_BUILDING_MODEL
#include "ieee_cigre/ieee_cigre_dll_interface.h"

#ifndef HOSTILE_FIRST_ANSWER
#define HOSTILE_FIRST_ANSWER 0
#endif
#ifndef HOSTILE_CHECK_ANSWER
#define HOSTILE_CHECK_ANSWER 0
#endif
#ifndef HOSTILE_INIT_ANSWER
#define HOSTILE_INIT_ANSWER 0
#endif
#ifndef HOSTILE_STEP_ANSWER
#define HOSTILE_STEP_ANSWER 0
#endif
#ifndef HOSTILE_FROM_STEP
#define HOSTILE_FROM_STEP 0
#endif
#ifndef HOSTILE_INPUTS
#define HOSTILE_INPUTS 6
#endif
#ifndef HOSTILE_PARAMETERS
#define HOSTILE_PARAMETERS 7
#endif
#ifndef HOSTILE_NULL_TABLE
#define HOSTILE_NULL_TABLE 0
#endif
#ifndef HOSTILE_NULL_NAME
#define HOSTILE_NULL_NAME 0
#endif

namespace {

using vsi::kInputPorts;
using vsi::kOutputPorts;
using vsi::kParameters;

IEEE_Cigre_DLLInterface_Signal port_signal(const vsi::PortInfo& p) {
  return {p.name, p.name, "", IEEE_Cigre_DLLInterface_DataType_real64_T, 1};
}

IEEE_Cigre_DLLInterface_Parameter parameter(int i) {
  IEEE_Cigre_DLLInterface_Parameter p{};
  p.Name = kParameters[i].name;
  p.DataType = IEEE_Cigre_DLLInterface_DataType_real64_T;
  p.FixedValue = 1;
  p.DefaultValue.Real64_Val = vsi::parameter_default(i);
  p.MinValue.Real64_Val = -1e300;
  p.MaxValue.Real64_Val = 1e300;
  return p;
}

IEEE_Cigre_DLLInterface_Signal g_inputs[6], g_outputs[6];
IEEE_Cigre_DLLInterface_Parameter g_parameters[7];
IEEE_Cigre_DLLInterface_Model_Info g_info;
long g_steps = 0;

// An answer, with the texts the case leaves beside it (beside OK only with HOSTILE_TEXT_WITH_OK).
int32_T answer(IEEE_Cigre_DLLInterface_Instance* instance, int32_T code) {
#ifndef HOSTILE_TEXT_WITH_OK
  if (code == IEEE_Cigre_DLLInterface_Return_OK) return code;
#endif
#ifdef HOSTILE_GENERAL_TEXT
  instance->LastGeneralMessage = HOSTILE_GENERAL_TEXT;
#endif
#ifdef HOSTILE_ERROR_TEXT
  instance->LastErrorMessage = HOSTILE_ERROR_TEXT;
#endif
#ifdef HOSTILE_VARYING
  static char g_text[64];
  std::snprintf(g_text, sizeof g_text, "step %ld", g_steps - 1);
  instance->LastGeneralMessage = g_text;
#endif
  static_cast<void>(instance);
  return code;
}

}  // namespace

extern "C" {

const IEEE_Cigre_DLLInterface_Model_Info* Model_GetInfo() {
  for (int k = 0; k < 6; ++k) g_inputs[k] = port_signal(kInputPorts[k]);
  for (int k = 0; k < 6; ++k) g_outputs[k] = port_signal(kOutputPorts[k]);
  for (int k = 0; k < 7; ++k) g_parameters[k] = parameter(k);
  if (HOSTILE_NULL_NAME == 1) g_inputs[0].Name = nullptr;
  if (HOSTILE_NULL_NAME == 3) g_parameters[0].Name = nullptr;
  g_info = {};
  g_info.DLLInterfaceVersion[0] = 1;
  g_info.ModelName = "hostile";
  g_info.FixedStepBaseSampleTime = 1e-6;
  g_info.EMT_RMS_Mode = 1;
  g_info.NumInputPorts = HOSTILE_INPUTS;
  g_info.InputPortsInfo = HOSTILE_NULL_TABLE == 1 ? nullptr : g_inputs;
  g_info.NumOutputPorts = 6;
  g_info.OutputPortsInfo = HOSTILE_NULL_TABLE == 2 ? nullptr : g_outputs;
  g_info.NumParameters = HOSTILE_PARAMETERS;
  g_info.ParametersInfo = HOSTILE_NULL_TABLE == 3 ? nullptr : g_parameters;
  return &g_info;
}

int32_T Model_FirstCall(IEEE_Cigre_DLLInterface_Instance* instance) {
  return answer(instance, HOSTILE_FIRST_ANSWER);
}

int32_T Model_CheckParameters(IEEE_Cigre_DLLInterface_Instance* instance) {
  return answer(instance, HOSTILE_CHECK_ANSWER);
}

int32_T Model_Initialize(IEEE_Cigre_DLLInterface_Instance* instance) {
  g_steps = 0;
  return answer(instance, HOSTILE_INIT_ANSWER);
}

int32_T Model_Outputs(IEEE_Cigre_DLLInterface_Instance* instance) {
  double* out = static_cast<double*>(instance->ExternalOutputs);
  for (int k = 0; k < 6; ++k) out[k] = 0.0;
  if (g_steps++ < HOSTILE_FROM_STEP) return IEEE_Cigre_DLLInterface_Return_OK;
#ifdef HOSTILE_CRASH
  __builtin_trap();
#endif
#ifdef HOSTILE_HANG
  for (volatile int forever = 1; forever != 0;) {
  }
#endif
  return answer(instance, HOSTILE_STEP_ANSWER);
}

int32_T Model_Terminate(IEEE_Cigre_DLLInterface_Instance*) {
  return IEEE_Cigre_DLLInterface_Return_OK;
}

}  // extern "C"
