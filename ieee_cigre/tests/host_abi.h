// The test host's own transcription of the IEEE/CIGRE DLL interface, kept
// apart from the model's header on purpose: a field out of place in either
// shows up as a check failure instead of agreeing with itself. Only the
// records' shapes are here; the host lays out the port and parameter
// buffers from the data types the model declares.
#pragma once

#include <cstdint>

namespace cigre_host {

// Data type codes and the return codes of the entry points.
enum : int {
  kChar = 1,
  kInt8,
  kUint8,
  kInt16,
  kUint16,
  kInt32,
  kUint32,
  kReal32,
  kReal64,
  kCString
};
enum : int { kReturnOk = 0, kReturnMessage = 1, kReturnError = 2 };

struct Signal {
  const char* Name;
  const char* Description;
  const char* Unit;
  int DataType;
  std::int32_t Width;
};

union ValueU {  // the larger of the two unions: both are 8 bytes
  char Char_Val;
  const char* Char_Ptr;
  std::int32_t Int32_Val;
  double Real64_Val;
};

struct Parameter {
  const char* Name;
  const char* GroupName;
  const char* Description;
  const char* Unit;
  int DataType;
  std::int32_t FixedValue;
  ValueU DefaultValue;
  ValueU MinValue;
  ValueU MaxValue;
};

struct ModelInfo {
  std::uint8_t DLLInterfaceVersion[4];
  const char* ModelName;
  const char* ModelVersion;
  const char* ModelDescription;
  const char* GeneralInformation;
  const char* ModelCreated;
  const char* ModelCreator;
  const char* ModelLastModifiedDate;
  const char* ModelLastModifiedBy;
  const char* ModelModifiedComment;
  const char* ModelModifiedHistory;
  double FixedStepBaseSampleTime;
  std::uint8_t EMT_RMS_Mode;
  std::int32_t NumInputPorts;
  const Signal* InputPortsInfo;
  std::int32_t NumOutputPorts;
  const Signal* OutputPortsInfo;
  std::int32_t NumParameters;
  const Parameter* ParametersInfo;
  std::int32_t NumIntStates;
  std::int32_t NumFloatStates;
  std::int32_t NumDoubleStates;
};

// The simulator writes SimTool_EMT_RMS_Mode, so it is not const here.
struct Instance {
  void* ExternalInputs;
  void* ExternalOutputs;
  void* Parameters;
  double Time;
  std::uint8_t SimTool_EMT_RMS_Mode;
  const char* LastErrorMessage;
  const char* LastGeneralMessage;
  std::int32_t* IntStates;
  float* FloatStates;
  double* DoubleStates;
};

static_assert(sizeof(ModelInfo) == 160 && sizeof(Signal) == 32 && sizeof(Parameter) == 64 &&
              sizeof(Instance) == 80);

#if defined(_WIN32)
#define CIGRE_HOST_CALL __cdecl
#else
#define CIGRE_HOST_CALL
#endif
using GetInfoFn = const ModelInfo*(CIGRE_HOST_CALL*)();
using InstanceFn = std::int32_t(CIGRE_HOST_CALL*)(Instance*);
using PrintInfoFn = std::int32_t(CIGRE_HOST_CALL*)();

}  // namespace cigre_host
