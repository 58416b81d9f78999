#include "host/fmu/model_description.h"

#include <cstring>
#include <pugixml.hpp>

#include "host/fmu/fmu_error.h"

namespace vsi::host {

std::string ModelDescription::linux_binary() const {
  return std::string("binaries/") + (fmi_version == 3 ? "x86_64-linux" : "linux64") + "/" +
         model_identifier + ".so";
}

namespace {

// A model identifier names the binary's file: a C identifier, so it can
// neither leave the binaries folder nor need quoting.
bool plain_identifier(const std::string& s) {
  if (s.empty() || s.size() > 200) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace

ModelDescription parse_model_description(const std::string& xml, const std::string& source) {
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default);
  if (!r) {
    throw FmuError(source + ": not well-formed XML: " + r.description() + " at byte " +
                   std::to_string(r.offset));
  }
  const pugi::xml_node root = doc.child("fmiModelDescription");
  if (!root) throw FmuError(source + ": no fmiModelDescription element");
  ModelDescription md;
  const std::string version = root.attribute("fmiVersion").value();
  if (version.rfind("3.", 0) == 0) {
    md.fmi_version = 3;
    md.token = root.attribute("instantiationToken").value();
  } else if (version == "2.0") {
    md.fmi_version = 2;
    md.token = root.attribute("guid").value();
  } else {
    throw FmuError(source + ": fmiVersion '" + version + "' is neither 3.x nor 2.0");
  }
  const pugi::xml_node cs = root.child("CoSimulation");
  if (!cs) throw FmuError(source + ": the FMU has no co-simulation interface (<CoSimulation>)");
  md.model_identifier = cs.attribute("modelIdentifier").value();
  if (!plain_identifier(md.model_identifier)) {
    throw FmuError(source + ": modelIdentifier '" + md.model_identifier +
                   "' is not a plain name (letters, digits, _)");
  }

  const pugi::xml_node vars = root.child("ModelVariables");
  for (const pugi::xml_node v : vars.children()) {
    const bool scalar2 = md.fmi_version == 2 && std::strcmp(v.name(), "ScalarVariable") == 0;
    if (md.fmi_version == 2 && !scalar2) continue;
    const char* name = v.attribute("name").value();
    if (*name == '\0' || !v.attribute("valueReference")) continue;
    FmuVariable fv;
    fv.vr = v.attribute("valueReference").as_uint();
    fv.causality = v.attribute("causality").value();
    if (fv.causality.empty()) fv.causality = "local";
    fv.variability = v.attribute("variability").value();
    fv.is_float64 = md.fmi_version == 3 ? std::strcmp(v.name(), "Float64") == 0
                                        : static_cast<bool>(v.child("Real"));
    // A name given twice keeps its first definition; the duplicate is an
    // error of the FMU that the variable checks then report.
    if (!md.variables.emplace(name, fv).second) {
      throw FmuError(source + ": variable '" + name + "' is defined twice");
    }
  }
  return md;
}

}  // namespace vsi::host
