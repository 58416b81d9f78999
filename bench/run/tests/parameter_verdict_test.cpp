// One verdict for a parameter value in every interface of the block: each
// (parameter, value) of the table is accepted or refused alike by a
// scenario's [block] section, by both FMUs at the set call, and by the
// IEEE/CIGRE model's Model_CheckParameters; every refusal names the
// parameter.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bench/scenario/scenario.h"
#include "block/contract.h"
#include "host/fmu/fmu_block.h"
#include "host/fmu/fmu_error.h"
#include "host/loader/shared_library.h"
#include "ieee_cigre/ieee_cigre_dll_interface.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
  const char* parameter;
  double value;
  bool accepted;
};

// The edges of every range, the values just past them, zero and the
// non-finite values.
std::vector<Case> cases() {
  std::vector<Case> c;
  for (const char* gain : {"K11", "K12", "K13", "K1"}) {
    for (double v : {-1e6, -0.0, 0.0, 0.5, 1e6}) c.push_back({gain, v, true});
    for (double v : {-1.5e6, 1.0000001e6, kNaN, kInf, -kInf}) c.push_back({gain, v, false});
  }
  for (const char* base : {"Vbase", "Ibase"}) {
    for (double v : {1e-3, 400.0, 1e7}) c.push_back({base, v, true});
    for (double v : {0.0, -0.0, -311.0, 9.99e-4, 1.0000001e7, 1e300, kNaN, kInf, -kInf}) {
      c.push_back({base, v, false});
    }
  }
  for (double v : {1e-3, 6.0, 1e6}) c.push_back({"Tiempo", v, true});
  for (double v : {0.0, -6.0, 5e-4, 2e6, kNaN, kInf}) c.push_back({"Tiempo", v, false});
  return c;
}

std::string toml_number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{:.17g}", v);
}

// The scenario's verdict: "" when the [block] section is accepted, else the message.
std::string scenario_verdict(const Case& c) {
  try {
    vsi::bench::parse_scenario(fmt::format("[block]\n{} = {}\n", c.parameter, toml_number(c.value)),
                               "case.toml");
    return {};
  } catch (const vsi::bench::ScenarioError& e) {
    return e.what();
  }
}

std::string fmu_verdict(const char* fmu, const Case& c) {
  try {
    vsi::host::FmuBlock block(fmu, {{c.parameter, c.value}});
    return {};
  } catch (const vsi::host::FmuError& e) {
    return e.what();
  }
}

// The IEEE/CIGRE model, loaded once, called as a simulator calls it.
class CigreModel {
 public:
  CigreModel()
      : lib_(VSI_CIGRE_MODEL),
        info_(lib_.required<decltype(info_)>("Model_GetInfo")),
        check_(lib_.required<decltype(check_)>("Model_CheckParameters")) {}

  std::string verdict(const Case& c) {
    const IEEE_Cigre_DLLInterface_Model_Info* info = info_();
    std::vector<double> params(static_cast<std::size_t>(info->NumParameters));
    int index = -1;
    for (int i = 0; i < info->NumParameters; ++i) {
      params[static_cast<std::size_t>(i)] = info->ParametersInfo[i].DefaultValue.Real64_Val;
      if (std::strcmp(info->ParametersInfo[i].Name, c.parameter) == 0) index = i;
    }
    if (index < 0) return std::string("no parameter ") + c.parameter;
    params[static_cast<std::size_t>(index)] = c.value;
    std::vector<std::int32_t> ints(static_cast<std::size_t>(info->NumIntStates));
    std::vector<double> doubles(static_cast<std::size_t>(info->NumDoubleStates));
    IEEE_Cigre_DLLInterface_Instance instance{nullptr, nullptr,       params.data(), 0.0,
                                              1,       nullptr,       nullptr,       ints.data(),
                                              nullptr, doubles.data()};
    if (check_(&instance) == IEEE_Cigre_DLLInterface_Return_OK) return {};
    return instance.LastErrorMessage != nullptr ? instance.LastErrorMessage : "refused";
  }

 private:
  vsi::host::SharedLibrary lib_;
  const IEEE_Cigre_DLLInterface_Model_Info* (*info_)() = nullptr;
  int32_T (*check_)(IEEE_Cigre_DLLInterface_Instance*) = nullptr;
};

TEST(ParameterVerdict, EveryInterfaceAcceptsAndRefusesTheSameValues) {
  CigreModel cigre;
  for (const Case& c : cases()) {
    const std::string what = fmt::format("{} = {}", c.parameter, c.value);
    const std::string verdicts[] = {scenario_verdict(c), fmu_verdict(VSI_FMU3, c),
                                    fmu_verdict(VSI_FMU2, c), cigre.verdict(c)};
    const char* interfaces[] = {"[block] section", "FMI 3.0 FMU", "FMI 2.0 FMU",
                                "Model_CheckParameters"};
    for (int k = 0; k < 4; ++k) {
      const std::string& v = verdicts[k];
      EXPECT_EQ(v.empty(), c.accepted)
          << interfaces[k] << " " << (c.accepted ? "refused " : "accepted ") << what << ": " << v;
      if (!c.accepted) {
        EXPECT_NE(v.find(c.parameter), std::string::npos) << interfaces[k] << ": " << v;
        EXPECT_NE(v.find("refused"), std::string::npos) << interfaces[k] << ": " << v;
      }
    }
  }
}

// The contract's verdict is the one all of them give.
TEST(ParameterVerdict, TheTableIsTheContracts) {
  for (const Case& c : cases()) {
    const int i = vsi::find_parameter(c.parameter);
    ASSERT_GE(i, 0);
    EXPECT_EQ(vsi::parameter_fault(i, c.value) == nullptr, c.accepted)
        << c.parameter << " = " << c.value;
  }
}

}  // namespace
