/*
 * Runs a controller from an IEEE/CIGRE DLL as a block instance behind a BlockHandle. Construction
 * first checks the model's own description against the block's contract, then fills the
 * parameters, builds the instance and makes the loading calls; a fault on this path throws
 * CigreError. After that each step copies the inputs in, calls Model_Outputs and copies the
 * outputs back. A refused step does not throw: it returns NaN outputs, and the first reason is
 * kept for failure(). Handles point at the private Impl, so the block must outlive them.
 */
#include "host/cigre/cigre_block.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include "block/contract.h"
#include "ieee_cigre/ieee_cigre_dll_interface.h"

namespace vsi::host {
namespace {

using Info = IEEE_Cigre_DLLInterface_Model_Info;
using Instance = IEEE_Cigre_DLLInterface_Instance;
using GetInfoFn = const Info* (*)();
using InstanceFn = int32_T (*)(Instance*);

// The largest state arrays a model may ask for: the block needs a few
// dozen values, and the sizes come from an untrusted library.
constexpr int kMaxStates = 1 << 20;

// A text of the model's: its bytes up to the first NUL, at most `max` of them.
std::string model_text(const char* s, std::size_t max = kMaxCigreMessageBytes) {
  // A null pointer gives an empty text, so callers need only test for empty.
  return s != nullptr ? std::string(s, strnlen(s, max)) : std::string();
}

// A value in a message, as the shortest text that reads back as it.
std::string number_text(double v) {
  // Seventeen significant digits are enough to tell any two doubles apart: 0.1 prints as
  // 0.10000000000000001. The longest result has 24 characters and fits the buffer.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

}  // namespace

bool is_cigre_model(const PrivateModule& module) {
  // Two entry points are enough to recognise a model. One that lacks the other required ones is
  // still taken for a model here, and read_info then refuses it with a message that names them.
  return module.symbol("Model_GetInfo") != nullptr && module.symbol("Model_Outputs") != nullptr;
}

// Holds all the memory the model works on. The instance carries raw pointers into the vectors, so
// none of them may be resized once it is built. The module is declared first and so destroyed
// last, which keeps the library loaded while the destructor calls into it.
struct CigreBlock::Impl {
  PrivateModule module;
  const Info* info = nullptr;
  // Null until read_info looks them up. Model_FirstCall and Model_Terminate may stay null
  // afterwards, so their uses are guarded.
  InstanceFn first_call = nullptr, check = nullptr, initialize = nullptr, outputs = nullptr,
             terminate = nullptr;
  std::vector<double> in, out, params, doubles;
  std::vector<double> defaults;  // the declared defaults, in the contract's order
  std::vector<std::int32_t> ints;
  std::vector<float> floats;
  std::unique_ptr<Instance> instance;
  std::string failure;
  CigreMessages messages;
  std::set<std::string> said;  // the texts of the messages shown (or counted as shown)
  bool loading = true;

  Impl(PrivateModule m, CigreMessages ms) : module(std::move(m)), messages(std::move(ms)) {}

  ~Impl() {
    // Also runs when a loading call refuses the model, since the Impl is complete by then and is
    // destroyed as the exception leaves the CigreBlock constructor. A refusal in read_info comes
    // before there is an instance, and nothing is called.
    if (terminate != nullptr && instance) terminate(instance.get());
  }

  [[noreturn]] void refuse(const std::string& what) const {
    // Being noreturn, it lets the code after a check rely on that check, such as a pointer not
    // being null.
    throw CigreError("IEEE/CIGRE model '" + module.source() + "': " + what);
  }

  // The error message the model left in the instance, for a refusal.
  std::string model_says() const {
    // Returns an empty text before the instance exists or when the model left no message, so
    // callers can append it without a test.
    const std::string m = model_text(instance ? instance->LastErrorMessage : nullptr);
    return m.empty() ? "" : " (the model says: " + m + ")";
  }

  // An answer that is a message: its text, shown once. `where` is the entry point and, for a
  // step, its time.
  void note_message(const std::string& where) {
    std::string text = model_text(instance->LastGeneralMessage);
    if (text.empty()) text = model_text(instance->LastErrorMessage);
    if (text.empty()) text = "(a message without text)";
    // With a limit of 3, texts one to three are shown, the fourth is recorded and announces that
    // no more follow, and later ones return here because the set then holds four. The limit also
    // bounds the memory the set can take.
    if (said.count(text) != 0 || said.size() > static_cast<std::size_t>(kMaxCigreMessages)) return;
    said.insert(text);
    // The text is recorded before this test, so a message that was already shown for an earlier
    // load is not repeated by a step, yet still counts towards the limit.
    if ((loading && messages.load_shown) || !messages.show) return;
    const std::string name = "IEEE/CIGRE model '" + module.source() + "'";
    if (said.size() > static_cast<std::size_t>(kMaxCigreMessages)) {
      messages.show(name + ": further messages not shown");
    } else {
      messages.show(name + " says in " + where + ": " + text);
    }
  }

  // Why an answer other than OK or a message stops the model ("" when it goes on).
  std::string answer(std::int32_t code, const std::string& where) {
    // An empty result means the call counts as done, with or without a message. The other texts
    // are written to follow the name of an entry point, as in "Model_Outputs returned an error".
    switch (code) {
      case IEEE_Cigre_DLLInterface_Return_OK:
        return "";
      case IEEE_Cigre_DLLInterface_Return_Message:
        note_message(where);
        return "";
      case IEEE_Cigre_DLLInterface_Return_Error:
        return "returned an error";
      default:
        return "returned " + std::to_string(code) +
               ", which is none of the interface's return codes (0 OK, 1 a message, 2 an error)";
    }
  }

  // One call of loading: an error refuses the model.
  void load_call(const char* entry, InstanceFn f) {
    const std::string why = answer(f(instance.get()), entry);
    if (!why.empty()) refuse(std::string(entry) + " " + why + model_says());
  }

  // The count is checked before the table and the table before its entries, so the loop reads only
  // the six entries the model declares. The order of ports matters as well as their names, because
  // steps copy values by position.
  void check_signals(const char* what, const char* table, int n,
                     const IEEE_Cigre_DLLInterface_Signal* s, const PortInfo (&ports)[6]) const {
    if (n != 6) {
      refuse(std::string("it declares ") + std::to_string(n) + " " + what + " ports, not 6");
    }
    if (s == nullptr) {
      refuse(std::string("it declares 6 ") + what + " ports but no table of them (" + table +
             " is NULL)");
    }
    for (int k = 0; k < 6; ++k) {
      const std::string port = std::string(what) + " port " + std::to_string(k + 1);
      if (s[k].Name == nullptr) {
        refuse(port + " has no name (its Name is NULL); it must be " + ports[k].name);
      }
      if (std::strcmp(s[k].Name, ports[k].name) != 0) {
        refuse(port + " is " + model_text(s[k].Name, 64) + ", not " + ports[k].name);
      }
      // Steps copy six packed doubles each way, so a port of another type or width would shift or
      // misread the ones after it.
      if (s[k].DataType != IEEE_Cigre_DLLInterface_DataType_real64_T || s[k].Width != 1) {
        refuse(std::string(what) + " port " + ports[k].name + " is not one real64_T (DataType " +
               std::to_string(static_cast<int>(s[k].DataType)) + ", Width " +
               std::to_string(s[k].Width) + ")");
      }
    }
  }

  void read_info() {
    const auto get_info = module.library().function<GetInfoFn>("Model_GetInfo");
    first_call = module.library().function<InstanceFn>("Model_FirstCall");
    check = module.library().function<InstanceFn>("Model_CheckParameters");
    initialize = module.library().function<InstanceFn>("Model_Initialize");
    outputs = module.library().function<InstanceFn>("Model_Outputs");
    terminate = module.library().function<InstanceFn>("Model_Terminate");
    // Lookups that found nothing are null. Only these four are required; the other two are skipped
    // when absent.
    if (get_info == nullptr || check == nullptr || initialize == nullptr || outputs == nullptr) {
      refuse(
          "it does not export Model_GetInfo, Model_CheckParameters, Model_Initialize and "
          "Model_Outputs");
    }
    info = get_info();
    if (info == nullptr) refuse("Model_GetInfo returned NULL");
    // Only the first number of the version is compared, so any 1.x interface is accepted.
    if (info->DLLInterfaceVersion[0] != 1) {
      refuse("its interface version is " + std::to_string(info->DLLInterfaceVersion[0]) +
             ", not 1");
    }
    check_signals("input", "InputPortsInfo", info->NumInputPorts, info->InputPortsInfo,
                  kInputPorts);
    check_signals("output", "OutputPortsInfo", info->NumOutputPorts, info->OutputPortsInfo,
                  kOutputPorts);
    if (info->NumParameters != kParameterCount) {
      refuse("it declares " + std::to_string(info->NumParameters) + " parameters, not " +
             std::to_string(kParameterCount));
    }
    if (info->ParametersInfo == nullptr) {
      refuse("it declares " + std::to_string(kParameterCount) +
             " parameters but no table of them (ParametersInfo is NULL)");
    }
    for (int k = 0; k < kParameterCount; ++k) {
      const auto& p = info->ParametersInfo[k];
      const std::string parameter = "parameter " + std::to_string(k + 1);
      if (p.Name == nullptr) {
        refuse(parameter + " has no name (its Name is NULL); it must be " + kParameters[k].name);
      }
      // Parameters are matched by position and exact name, because the values are later passed as
      // a plain array in the contract's order.
      if (std::strcmp(p.Name, kParameters[k].name) != 0) {
        refuse(parameter + " is " + model_text(p.Name, 64) + ", not " + kParameters[k].name);
      }
      if (p.DataType != IEEE_Cigre_DLLInterface_DataType_real64_T) {
        refuse("parameter " + std::string(kParameters[k].name) + " is not a real64_T (DataType " +
               std::to_string(static_cast<int>(p.DataType)) + ")");
      }
    }
    const double ts = info->FixedStepBaseSampleTime;
    // The negated comparison also refuses NaN, which fails every comparison. Infinity passes it
    // and needs the second test.
    if (!(ts > 0.0) || !std::isfinite(ts)) {
      refuse("its FixedStepBaseSampleTime is not a positive number");
    }
    // These sizes go straight into vector allocations. A negative one, such as -1, would become a
    // huge number when converted to size_t.
    for (int n : {info->NumIntStates, info->NumFloatStates, info->NumDoubleStates}) {
      if (n < 0 || n > kMaxStates) refuse("it asks for state arrays of " + std::to_string(n));
    }
  }

  void start(const std::vector<CigreParameter>& parameters) {
    params.resize(kParameterCount);
    for (int k = 0; k < kParameterCount; ++k) {
      // Reading the Real64_Val member is valid because read_info has already required real64_T for
      // every parameter.
      const double value = info->ParametersInfo[k].DefaultValue.Real64_Val;
      // A declared default is a value like any other: the contract's range decides.
      if (const char* fault = parameter_fault(k, value)) {
        refuse("its declared default " + std::string(kParameters[k].name) + " = " +
               number_text(value) + " is refused: " + fault);
      }
      params[static_cast<std::size_t>(k)] = value;
    }
    // Taken before the caller's values are applied, so declared_defaults() reports what the model
    // declares and not what it runs with.
    defaults = params;
    // Names that are not given keep their default, an unknown name refuses the model, and of a
    // repeated name the last value wins.
    for (const auto& [name, value] : parameters) {
      const int k = find_parameter(name);
      if (k < 0) refuse("it has no parameter " + name);
      params[static_cast<std::size_t>(k)] = value;
    }
    in.assign(kInputCount, 0.0);
    out.assign(kOutputCount, 0.0);
    ints.assign(static_cast<std::size_t>(info->NumIntStates), 0);
    floats.assign(static_cast<std::size_t>(info->NumFloatStates), 0.0f);
    doubles.assign(static_cast<std::size_t>(info->NumDoubleStates), 0.0);
    // Built only after every vector has its final size, since the data pointers are taken here.
    // The initialisers are positional and must follow the order of the interface's struct.
    instance.reset(new Instance{in.data(), out.data(), params.data(), 0.0, 1, nullptr, nullptr,
                                ints.data(), floats.data(), doubles.data()});
    // The order matters: the optional first call, then the parameter check, then initialisation
    // with checked parameters. Any error among them ends the loading.
    if (first_call != nullptr) load_call("Model_FirstCall", first_call);
    load_call("Model_CheckParameters", check);
    load_call("Model_Initialize", initialize);
    // From here on messages belong to steps, so load_shown no longer silences them.
    loading = false;
  }

  void step_failed(double t, const std::string& why, double* o) {
    // Only the first failure is kept, because later ones are often just its consequences. The
    // outputs become NaN on every refused call, so stale values cannot pass for results.
    if (failure.empty()) {
      char at[64];
      std::snprintf(at, sizeof at, "%.17g", t);
      failure =
          "IEEE/CIGRE model '" + module.source() + "' refused the call at t = " + at + " s: " + why;
    }
    for (int k = 0; k < kOutputCount; ++k) o[k] = std::numeric_limits<double>::quiet_NaN();
  }

  static void call(void* context, double t, double dt, const double* i, double* o) {
    Impl& m = *static_cast<Impl*>(context);
    // The comparison is exact on purpose of the contract: a dt that differs only in its last bit
    // is refused, and the message prints 17 digits so that such a difference shows.
    if (dt != m.info->FixedStepBaseSampleTime) {
      char why[128];
      std::snprintf(why, sizeof why, "dt %.17g s differs from its FixedStepBaseSampleTime %.17g s",
                    dt, m.info->FixedStepBaseSampleTime);
      m.step_failed(t, why, o);
      return;
    }
    // The model reads through the pointers fixed in the instance, not the caller's, so inputs and
    // time must be in place before the call.
    std::memcpy(m.in.data(), i, kInputCount * sizeof(double));
    m.instance->Time = t;
    const std::int32_t code = m.outputs(m.instance.get());
    // The location text is formatted only for an answer other than OK, which keeps string work out
    // of ordinary steps.
    if (code != IEEE_Cigre_DLLInterface_Return_OK) {
      char at[64];
      std::snprintf(at, sizeof at, "Model_Outputs at t = %.17g s", t);
      const std::string why = m.answer(code, at);
      if (!why.empty()) {
        // An error says why in its message; another answer is named, with any message.
        const std::string says = model_text(m.instance->LastErrorMessage);
        if (code == IEEE_Cigre_DLLInterface_Return_Error && !says.empty()) {
          m.step_failed(t, says, o);
        } else {
          // An unknown code such as 7 gives "Model_Outputs returned 7, which is none of the
          // interface's return codes", followed by the model's message if it left one.
          m.step_failed(t, "Model_Outputs " + why + m.model_says(), o);
        }
        return;
      }
    }
    // An answer that is only a message gets here too, and its outputs count. An earlier refused
    // step does not block later ones: each step calls the model again.
    std::memcpy(o, m.out.data(), kOutputCount * sizeof(double));
  }
};

CigreBlock::CigreBlock(PrivateModule module, const std::vector<CigreParameter>& parameters,
                       CigreMessages messages)
    : impl_(std::make_unique<Impl>(std::move(module), std::move(messages))) {
  // read_info must come first: start uses the tables, sizes and entry points it has checked.
  impl_->read_info();
  impl_->start(parameters);
}

CigreBlock::~CigreBlock() = default;

BlockHandle CigreBlock::handle() {
  // The context is the Impl on the heap, and every handle drives the same instance and state.
  return {impl_.get(), &Impl::call};
}

double CigreBlock::base_sample_time() const {
  // A step's dt must equal this value exactly, so callers should pass it on unchanged.
  return impl_->info->FixedStepBaseSampleTime;
}

const std::vector<double>& CigreBlock::declared_defaults() const {
  return impl_->defaults;
}

const std::string& CigreBlock::failure() const {
  // Empty as long as no step was refused. Steps return nothing, so a caller has to look here to
  // learn why the outputs turned to NaN.
  return impl_->failure;
}

}  // namespace vsi::host
