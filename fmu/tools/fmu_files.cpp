// Writes the text files of the two FMUs from the variable table:
//   vsi_fmu_files model-description 3|2 OUT   modelDescription.xml
//   vsi_fmu_files documentation TEMPLATE OUT  documentation/index.html
// Runs at build time on the build machine; the FMUs' binaries read the
// same table, so description and binary cannot disagree.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "bench/text/markup.h"
#include "fmu/model/log_categories.h"
#include "fmu/model/variables.h"
#include "vsi/version.h"

namespace {

using vsi::fmu::Causality;
using vsi::fmu::kUnits;
using vsi::fmu::kVariables;
using vsi::fmu::Variable;

// Shortest text that reads back as exactly the same double.
std::string number(double v) {
  // The shortest form of a double needs at most 24 characters, so 32 always suffice and the error
  // code is not looked at. to_chars adds no terminating NUL, hence the string is built from the
  // two pointers. The value 1e-6 comes out as 1e-06.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// A parameter's accepted range, as min and max attributes.
std::string range(const Variable& v) {
  // Reads through v.rule, so call it only for parameters; both callers test the causality first.
  return " min=\"" + number(v.rule->min) + "\" max=\"" + number(v.rule->max) + "\"";
}

// This text becomes an attribute value, so both writers pass it through markup_escape.
constexpr const char* kModelText =
    "Output-voltage controller of a single-phase voltage-source inverter with an LC filter "
    "(vsi-servo). The block runs on its own time grid, call k at t_start + k*dt with exactly "
    "the block step dt (a parameter, 1e-6 s by default); one doStep(t, h) makes the calls "
    "before t + h on the inputs set before it. Step in multiples of dt.";

// Written into the XML as it stands, without escaping. The text must therefore hold no double
// hyphen apart from its own delimiters, which XML forbids inside a comment. It goes just after the
// root's opening tag in both versions.
constexpr const char* kTimingComment =
    "  <!-- Timing: the block runs on its own grid, call k at t_start + k*dt with\n"
    "       exactly the block step dt (parameter dt), t_start the start time of\n"
    "       initialisation. One doStep(t, h) makes the calls of the grid points before\n"
    "       t + h, on the inputs set before it; the outputs read after it are the last\n"
    "       call's. A point within rounding of a grid point (the drift of an importer that\n"
    "       adds its steps included) lands on it: a final step of 1e-12 s makes no call.\n"
    "       Step in multiples of dt: a point off the grid (steps of 1.5*dt) is not refused,\n"
    "       the outputs are those of the last call before it, and a message with the OK\n"
    "       status says so once. lastSuccessfulTime is the grid point reached. One call is\n"
    "       one count of the PWM carrier: a carrier period is 2H + 2 calls with H = Ncont/2,\n"
    "       Ncont = trunc((1/fs)/dt). No event mode, no early return, no intermediate\n"
    "       update. The outputs depend on no input at the same communication point. -->\n";

// Writes the log categories as well as the units, because both FMI schemas place them between the
// units and the default experiment. Call it after the CoSimulation element and before
// DefaultExperiment.
void units(std::ostream& o) {
  o << "  <UnitDefinitions>\n";
  for (const auto& u : kUnits) {
    o << "    <Unit name=\"" << u.name << "\">";
    o << "<BaseUnit";
    // Zero exponents are left out because the schema's default is 0. A volt, for example, has kg
    // 1, m 2, s -3 and A -1, while a unit with no exponents becomes a bare BaseUnit.
    if (u.kg != 0) o << " kg=\"" << u.kg << "\"";
    if (u.m != 0) o << " m=\"" << u.m << "\"";
    if (u.s != 0) o << " s=\"" << u.s << "\"";
    if (u.A != 0) o << " A=\"" << u.A << "\"";
    o << "/></Unit>\n";
  }
  o << "  </UnitDefinitions>\n";
  o << "  <LogCategories>\n";
  for (const vsi::fmu::LogCategory& c : vsi::fmu::kLogCategories) {
    o << "    <Category name=\"" << c.name << "\" description=\""
      << vsi::bench::markup_escape(c.description) << "\"/>\n";
  }
  o << "  </LogCategories>\n";
}

// Elements are streamed in the order the FMI 3.0 schema prescribes, so moving a block makes the
// description invalid. Capability flags are written out even where they equal the default, since
// the description test reads them as text.
void fmi3(std::ostream& o) {
  o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<fmiModelDescription fmiVersion=\"3.0\" modelName=\"" << vsi::fmu::kModelName
    << "\" instantiationToken=\"" << vsi::fmu::kInstantiationToken << "\" description=\""
    << vsi::bench::markup_escape(kModelText) << "\" generationTool=\"vsi-servo "
    << VSI_SERVO_VERSION << "\" version=\"" << VSI_SERVO_VERSION
    << "\" variableNamingConvention=\"flat\">\n"
    << kTimingComment << "  <CoSimulation modelIdentifier=\"" << vsi::fmu::kModelIdentifier
    << "\" needsExecutionTool=\"false\" canBeInstantiatedOnlyOncePerProcess=\"false\""
       " canGetAndSetFMUState=\"true\" canSerializeFMUState=\"true\""
       " providesDirectionalDerivatives=\"false\" providesAdjointDerivatives=\"false\""
       " providesPerElementDependencies=\"false\""
       " canHandleVariableCommunicationStepSize=\"true\" maxOutputDerivativeOrder=\"0\""
       " providesIntermediateUpdate=\"false\" mightReturnEarlyFromDoStep=\"false\""
       " canReturnEarlyAfterIntermediateUpdate=\"false\" hasEventMode=\"false\""
       " providesEvaluateDiscreteStates=\"false\" fixedInternalStepSize=\""
    << number(kVariables[vsi::fmu::kBlockStepVr].start) << "\"/>\n";
  units(o);
  // The description test compares this step with the table's start value of dt, so kBlockStepStart
  // and that entry must hold the same number.
  o << "  <DefaultExperiment startTime=\"0\" stopTime=\"0.3\" stepSize=\""
    << number(vsi::fmu::kBlockStepStart) << "\"/>\n";
  o << "  <ModelVariables>\n";
  // Table order is kept because the test walks the elements and the table in step. Names and units
  // go in unescaped, so they must be free of markup characters; descriptions are escaped.
  for (const Variable& v : kVariables) {
    o << "    <Float64 name=\"" << v.name << "\" valueReference=\"" << v.vr << "\" causality=\""
      << vsi::fmu::text_of(v.causality).attribute << "\" variability=\""
      << vsi::fmu::text_of(v.causality).variability << "\"";
    // Only values set from outside have a start. An output is computed by the block, and the
    // independent variable is time.
    if (v.causality == Causality::input || v.causality == Causality::parameter) {
      o << " start=\"" << number(v.start) << "\"";
    }
    if (v.causality == Causality::parameter) o << range(v);
    // A variable without a unit gets no attribute, since an empty one would name a unit that
    // UnitDefinitions does not define.
    if (!v.unit.empty()) o << " unit=\"" << v.unit << "\"";
    o << " description=\"" << vsi::bench::markup_escape(v.description) << "\"/>\n";
  }
  o << "  </ModelVariables>\n  <ModelStructure>\n";
  // Two passes over the table are needed because the schema wants every Output before the first
  // InitialUnknown.
  for (const Variable& v : kVariables) {
    if (v.causality == Causality::output) {
      // The empty dependencies attribute says that the output depends on nothing. Leaving it out
      // would mean a dependence on everything, and an importer could then see algebraic loops that
      // are not there.
      o << "    <Output valueReference=\"" << v.vr << "\" dependencies=\"\"/>\n";
    }
  }
  for (const Variable& v : kVariables) {
    if (v.causality == Causality::output) {
      o << "    <InitialUnknown valueReference=\"" << v.vr << "\" dependencies=\"\"/>\n";
    }
  }
  o << "  </ModelStructure>\n</fmiModelDescription>\n";
}

// Same content as fmi3 in the FMI 2.0 schema: the token is called guid, type data moves into a
// Real child, and ModelStructure refers to variables by index. The spelling canRunAsynchronuously
// is the standard's own and must stay. A change to one writer usually needs its counterpart in the
// other.
void fmi2(std::ostream& o) {
  o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<fmiModelDescription fmiVersion=\"2.0\" modelName=\"" << vsi::fmu::kModelName
    << "\" guid=\"" << vsi::fmu::kInstantiationToken << "\" description=\""
    << vsi::bench::markup_escape(kModelText) << "\" generationTool=\"vsi-servo "
    << VSI_SERVO_VERSION << "\" version=\"" << VSI_SERVO_VERSION
    << "\" variableNamingConvention=\"flat\" numberOfEventIndicators=\"0\">\n"
    << kTimingComment << "  <CoSimulation modelIdentifier=\"" << vsi::fmu::kModelIdentifier
    << "\" needsExecutionTool=\"false\" canHandleVariableCommunicationStepSize=\"true\""
       " canInterpolateInputs=\"false\" maxOutputDerivativeOrder=\"0\""
       " canRunAsynchronuously=\"false\" canBeInstantiatedOnlyOncePerProcess=\"false\""
       " canNotUseMemoryManagementFunctions=\"true\" canGetAndSetFMUstate=\"true\""
       " canSerializeFMUstate=\"true\" providesDirectionalDerivative=\"false\"/>\n";
  units(o);
  o << "  <DefaultExperiment startTime=\"0\" stopTime=\"0.3\" stepSize=\""
    << number(vsi::fmu::kBlockStepStart) << "\"/>\n";
  o << "  <ModelVariables>\n";
  int index = 0;
  for (const Variable& v : kVariables) {
    // Counts every variable, outputs or not, because ModelStructure refers to this position. The
    // number is also written as an XML comment to help a reader match the two.
    ++index;
    o << "    <!-- index " << index << " -->\n"
      << "    <ScalarVariable name=\"" << v.name << "\" valueReference=\"" << v.vr
      << "\" causality=\"" << vsi::fmu::text_of(v.causality).attribute << "\" variability=\""
      << vsi::fmu::text_of(v.causality).variability << "\"";
    // FMI 2.0 allows no initial attribute on inputs and the independent variable, so only outputs
    // and parameters get one.
    if (v.causality == Causality::output) o << " initial=\"calculated\"";
    if (v.causality == Causality::parameter) o << " initial=\"exact\"";
    o << " description=\"" << vsi::bench::markup_escape(v.description) << "\">\n      <Real";
    if (!v.unit.empty()) o << " unit=\"" << v.unit << "\"";
    if (v.causality == Causality::input || v.causality == Causality::parameter) {
      o << " start=\"" << number(v.start) << "\"";
    }
    if (v.causality == Causality::parameter) o << range(v);
    o << "/>\n    </ScalarVariable>\n";
  }
  o << "  </ModelVariables>\n  <ModelStructure>\n    <Outputs>\n";
  // Counting starts again so that the numbers agree with the order written above: the output with
  // value reference 7 is the eighth entry and gets index 8.
  index = 0;
  for (const Variable& v : kVariables) {
    ++index;
    if (v.causality == Causality::output) {
      o << "      <Unknown index=\"" << index << "\" dependencies=\"\"/>\n";
    }
  }
  o << "    </Outputs>\n    <InitialUnknowns>\n";
  // The initial unknowns are the same outputs under the same indices, which need a fresh count for
  // this pass.
  index = 0;
  for (const Variable& v : kVariables) {
    ++index;
    if (v.causality == Causality::output) {
      o << "      <Unknown index=\"" << index << "\" dependencies=\"\"/>\n";
    }
  }
  o << "    </InitialUnknowns>\n  </ModelStructure>\n</fmiModelDescription>\n";
}

// The documentation's variable table, one row per variable.
std::string variable_rows() {
  // Cells without a value show a dash. The rule is read only in the parameter branch, as in range,
  // and descriptions are escaped because they land in HTML.
  std::ostringstream o;
  for (const Variable& v : kVariables) {
    o << "      <tr><td><code>" << v.name << "</code></td><td>" << v.vr << "</td><td>"
      << vsi::fmu::text_of(v.causality).role << "</td><td>"
      << (v.unit.empty() ? "&ndash;" : std::string(v.unit)) << "</td><td>";
    if (v.causality == Causality::input || v.causality == Causality::parameter) {
      o << number(v.start);
    } else {
      o << "&ndash;";
    }
    o << "</td><td>";
    if (v.causality == Causality::parameter) {
      o << number(v.rule->min) << " to " << number(v.rule->max);
    } else {
      o << "&ndash;";
    }
    o << "</td><td>" << vsi::bench::markup_escape(v.description) << "</td></tr>\n";
  }
  return o.str();
}

bool write(const char* path, const std::string& text) {
  // Binary mode keeps the line ends as \n on every platform, so the output does not depend on the
  // build machine.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  // Closing first flushes the buffer, so a write that fails only then, on a full disk for
  // instance, is still seen by the test below. A failed open ends up in the same test.
  f.close();
  if (!f) {
    std::cerr << "vsi_fmu_files: cannot write " << path << "\n";
    return false;
  }
  return true;
}

// The search resumes behind the inserted value, so a value that contains the key is not expanded
// again and the loop ends. The key must not be empty, because an empty key matches at every
// position and the loop would never finish.
std::string replace_all(std::string text, std::string_view key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

}  // namespace

// Exit codes tell the build what went wrong: 0 for a written file, 1 for a file that cannot be
// read or written, 2 for bad usage.
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "model-description") == 0) {
    // The description is built in memory first, so a wrong version leaves an existing output file
    // untouched.
    std::ostringstream o;
    if (std::strcmp(argv[2], "3") == 0) {
      fmi3(o);
    } else if (std::strcmp(argv[2], "2") == 0) {
      fmi2(o);
    } else {
      std::cerr << "vsi_fmu_files: FMI version must be 3 or 2, not '" << argv[2] << "'\n";
      return 2;
    }
    return write(argv[3], o.str()) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "documentation") == 0) {
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open stays recorded in the stream, so testing after the copy still catches a
    // missing template.
    if (!in) {
      std::cerr << "vsi_fmu_files: cannot read " << argv[2] << "\n";
      return 1;
    }
    // The rows go in first, and the later replacements run over the whole page including them. A
    // @TOKEN@ or @VERSION@ inside a variable's description would therefore be expanded too.
    std::string page = replace_all(text.str(), "@VARIABLE_ROWS@", variable_rows());
    page = replace_all(page, "@TOKEN@", vsi::fmu::kInstantiationToken);
    page = replace_all(page, "@VERSION@", VSI_SERVO_VERSION);
    return write(argv[3], page) ? 0 : 1;
  }
  std::cerr << "usage: vsi_fmu_files model-description 3|2 OUT\n"
               "       vsi_fmu_files documentation TEMPLATE OUT\n";
  return 2;
}
