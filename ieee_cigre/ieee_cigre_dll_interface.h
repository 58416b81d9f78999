/* The IEEE/CIGRE DLL interface for real-code controller models in EMT
 * simulators ("DLL method" V1.1): the types, records and entry points a
 * model library exports and a simulator calls. C and C++; C linkage,
 * __cdecl on Windows, names undecorated.
 *
 * Call order in a simulator:
 *   Model_GetInfo                          static information, before any instance
 *   at t = 0: set Parameters, Model_FirstCall (if exported),
 *             Model_CheckParameters, Model_Initialize
 *   every FixedStepBaseSampleTime: set ExternalInputs, Model_Outputs,
 *             read ExternalOutputs
 *   at the end: Model_Terminate
 *
 * The simulator allocates one instance record per block, the three state
 * arrays with the lengths Model_GetInfo declares, and the input, output and
 * parameter buffers, each laid out as a C struct of the declared signals or
 * parameters in their order, with natural alignment.
 */
#ifndef VSI_IEEE_CIGRE_DLL_INTERFACE_H
#define VSI_IEEE_CIGRE_DLL_INTERFACE_H

/* The model library defines VSI_IEEE_CIGRE_BUILDING_MODEL and exports the
 * entry points; a simulator including this header declares them only. */
#if defined(_WIN32)
#define IEEE_CIGRE_CALL __cdecl
#else
#define IEEE_CIGRE_CALL
#endif
#if !defined(VSI_IEEE_CIGRE_BUILDING_MODEL)
#define IEEE_CIGRE_EXPORT
#elif defined(_WIN32)
#define IEEE_CIGRE_EXPORT __declspec(dllexport)
#else
#define IEEE_CIGRE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef char char_T;
typedef char int8_T;
typedef unsigned char uint8_T;
typedef short int16_T;
typedef unsigned short uint16_T;
typedef int int32_T;
typedef unsigned int uint32_T;
typedef float real32_T;
typedef double real64_T;

/* Return codes of every entry point; an error stops the simulation. */
enum IEEE_Cigre_DLLInterface_ReturnCode {
  IEEE_Cigre_DLLInterface_Return_OK = 0,
  IEEE_Cigre_DLLInterface_Return_Message = 1,
  IEEE_Cigre_DLLInterface_Return_Error = 2
};

/* Data type of a signal or parameter. */
enum IEEE_Cigre_DLLInterface_DataType {
  IEEE_Cigre_DLLInterface_DataType_char_T = 1,
  IEEE_Cigre_DLLInterface_DataType_int8_T = 2,
  IEEE_Cigre_DLLInterface_DataType_uint8_T = 3,
  IEEE_Cigre_DLLInterface_DataType_int16_T = 4,
  IEEE_Cigre_DLLInterface_DataType_uint16_T = 5,
  IEEE_Cigre_DLLInterface_DataType_int32_T = 6,
  IEEE_Cigre_DLLInterface_DataType_uint32_T = 7,
  IEEE_Cigre_DLLInterface_DataType_real32_T = 8,
  IEEE_Cigre_DLLInterface_DataType_real64_T = 9,
  IEEE_Cigre_DLLInterface_DataType_c_string_T = 10
};

/* One input or output port. */
typedef struct IEEE_Cigre_DLLInterface_Signal {
  const char_T* Name;
  const char_T* Description;
  const char_T* Unit;
  enum IEEE_Cigre_DLLInterface_DataType DataType;
  int32_T Width;
} IEEE_Cigre_DLLInterface_Signal;

/* Default value of a parameter, in the member of its data type. */
union DefaultValueU {
  char_T Char_Val;
  const char_T* Char_Ptr;
  int8_T Int8_Val;
  uint8_T Uint8_Val;
  int16_T Int16_Val;
  uint16_T Uint16_Val;
  int32_T Int32_Val;
  uint32_T Uint32_Val;
  real32_T Real32_Val;
  real64_T Real64_Val;
};

/* Smallest and largest value of a parameter, in the member of its data type. */
union MinMaxValueU {
  char_T Char_Val;
  int8_T Int8_Val;
  uint8_T Uint8_Val;
  int16_T Int16_Val;
  uint16_T Uint16_Val;
  int32_T Int32_Val;
  uint32_T Uint32_Val;
  real32_T Real32_Val;
  real64_T Real64_Val;
};

/* One parameter. FixedValue 0: may change at any time; 1: set at t = 0 only. */
typedef struct IEEE_Cigre_DLLInterface_Parameter {
  const char_T* Name;
  const char_T* GroupName;
  const char_T* Description;
  const char_T* Unit;
  enum IEEE_Cigre_DLLInterface_DataType DataType;
  int32_T FixedValue;
  union DefaultValueU DefaultValue;
  union MinMaxValueU MinValue;
  union MinMaxValueU MaxValue;
} IEEE_Cigre_DLLInterface_Parameter;

/* The model's static information, returned by Model_GetInfo. */
typedef struct IEEE_Cigre_DLLInterface_Model_Info {
  uint8_T DLLInterfaceVersion[4];
  const char_T* ModelName;
  const char_T* ModelVersion;
  const char_T* ModelDescription;
  const char_T* GeneralInformation;
  const char_T* ModelCreated;
  const char_T* ModelCreator;
  const char_T* ModelLastModifiedDate;
  const char_T* ModelLastModifiedBy;
  const char_T* ModelModifiedComment;
  const char_T* ModelModifiedHistory;
  real64_T FixedStepBaseSampleTime;
  uint8_T EMT_RMS_Mode; /* 1: EMT */
  int32_T NumInputPorts;
  const IEEE_Cigre_DLLInterface_Signal* InputPortsInfo;
  int32_T NumOutputPorts;
  const IEEE_Cigre_DLLInterface_Signal* OutputPortsInfo;
  int32_T NumParameters;
  const IEEE_Cigre_DLLInterface_Parameter* ParametersInfo;
  int32_T NumIntStates;
  int32_T NumFloatStates;
  int32_T NumDoubleStates;
} IEEE_Cigre_DLLInterface_Model_Info;

/* One instance of the model, allocated and filled by the simulator. */
typedef struct IEEE_Cigre_DLLInterface_Instance {
  void* ExternalInputs;
  void* ExternalOutputs;
  void* Parameters;
  real64_T Time;
  const uint8_T SimTool_EMT_RMS_Mode;
  const char_T* LastErrorMessage;
  const char_T* LastGeneralMessage;
  int32_T* IntStates;
  real32_T* FloatStates;
  real64_T* DoubleStates;
} IEEE_Cigre_DLLInterface_Instance;

#if defined(_WIN64) || defined(__x86_64__)
/* Natural alignment on x86-64 gives these sizes on every compiler. */
#ifdef __cplusplus
static_assert(sizeof(IEEE_Cigre_DLLInterface_Model_Info) == 160, "Model_Info is 160 bytes");
static_assert(sizeof(IEEE_Cigre_DLLInterface_Signal) == 32, "Signal is 32 bytes");
static_assert(sizeof(IEEE_Cigre_DLLInterface_Parameter) == 64, "Parameter is 64 bytes");
static_assert(sizeof(IEEE_Cigre_DLLInterface_Instance) == 80, "Instance is 80 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(IEEE_Cigre_DLLInterface_Model_Info) == 160, "Model_Info is 160 bytes");
_Static_assert(sizeof(IEEE_Cigre_DLLInterface_Signal) == 32, "Signal is 32 bytes");
_Static_assert(sizeof(IEEE_Cigre_DLLInterface_Parameter) == 64, "Parameter is 64 bytes");
_Static_assert(sizeof(IEEE_Cigre_DLLInterface_Instance) == 80, "Instance is 80 bytes");
#endif
#endif

/* Static information; callable before any instance exists. */
IEEE_CIGRE_EXPORT const IEEE_Cigre_DLLInterface_Model_Info* IEEE_CIGRE_CALL Model_GetInfo(void);
/* Optional: first call of an instance, before Model_CheckParameters. */
IEEE_CIGRE_EXPORT int32_T IEEE_CIGRE_CALL
Model_FirstCall(IEEE_Cigre_DLLInterface_Instance* instance);
/* Checks the parameter buffer of an instance. */
IEEE_CIGRE_EXPORT int32_T IEEE_CIGRE_CALL
Model_CheckParameters(IEEE_Cigre_DLLInterface_Instance* instance);
/* Puts an instance in its initial state, at t = 0. */
IEEE_CIGRE_EXPORT int32_T IEEE_CIGRE_CALL
Model_Initialize(IEEE_Cigre_DLLInterface_Instance* instance);
/* One step of an instance: reads ExternalInputs, writes ExternalOutputs. */
IEEE_CIGRE_EXPORT int32_T IEEE_CIGRE_CALL Model_Outputs(IEEE_Cigre_DLLInterface_Instance* instance);
/* End of the simulation of an instance. */
IEEE_CIGRE_EXPORT int32_T IEEE_CIGRE_CALL
Model_Terminate(IEEE_Cigre_DLLInterface_Instance* instance);
/* Optional: prints the model's information. */
IEEE_CIGRE_EXPORT int32_T IEEE_CIGRE_CALL Model_PrintInfo(void);

#ifdef __cplusplus
}
#endif

#endif /* VSI_IEEE_CIGRE_DLL_INTERFACE_H */
