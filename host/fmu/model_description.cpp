#include "host/fmu/model_description.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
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

// A value reference is an unsigned 32-bit integer written in decimal
// digits: no sign, no blanks, nothing after it (a lenient reading would
// turn "abc", "" and "-1" into some number).
bool parse_value_reference(const char* text, std::uint32_t& vr) {
  if (*text == '\0') return false;
  std::uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    if (value > UINT32_MAX) return false;
  }
  vr = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

namespace {

// A start value: the whole text one decimal or exponent number.
std::optional<double> parse_start(const char* text) {
  const char* end = text + std::strlen(text);
  double value = 0.0;
  const auto [p, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || p != end) return std::nullopt;
  return value;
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
  // Which variable holds each value reference, with its element's type. FMI
  // 2.0 lets variables of one type share a reference (aliases of one value);
  // FMI 3.0 writes aliases as <Alias> inside the variable, so there any
  // sharing is an error of the FMU.
  std::map<std::uint32_t, std::pair<std::string, std::string>> holder;
  for (const pugi::xml_node v : vars.children()) {
    const bool scalar2 = md.fmi_version == 2 && std::strcmp(v.name(), "ScalarVariable") == 0;
    if (md.fmi_version == 2 && !scalar2) continue;
    const char* name = v.attribute("name").value();
    if (*name == '\0') continue;
    FmuVariable fv;
    const pugi::xml_attribute vr = v.attribute("valueReference");
    if (!vr) throw FmuError(source + ": variable '" + name + "' has no valueReference");
    if (!parse_value_reference(vr.value(), fv.vr)) {
      throw FmuError(source + ": variable '" + name + "': valueReference '" + vr.value() +
                     "' is not an unsigned 32-bit integer");
    }
    const std::string type = md.fmi_version == 3 ? v.name() : std::string(v.first_child().name());
    const auto [held, fresh] = holder.emplace(fv.vr, std::make_pair(std::string(name), type));
    if (!fresh && (md.fmi_version == 3 || held->second.second != type)) {
      throw FmuError(source + ": variable '" + name + "': valueReference " + vr.value() +
                     " is already the one of variable '" + held->second.first + "'");
    }
    fv.causality = v.attribute("causality").value();
    if (fv.causality.empty()) fv.causality = "local";
    fv.variability = v.attribute("variability").value();
    fv.is_float64 = md.fmi_version == 3 ? std::strcmp(v.name(), "Float64") == 0
                                        : static_cast<bool>(v.child("Real"));
    if (fv.is_float64) {
      const pugi::xml_attribute start =
          md.fmi_version == 3 ? v.attribute("start") : v.child("Real").attribute("start");
      if (start) {
        fv.start = parse_start(start.value());
        if (!fv.start) {
          throw FmuError(source + ": variable '" + name + "': start '" + start.value() +
                         "' is not a number");
        }
      }
    }
    // A name given twice keeps its first definition; the duplicate is an
    // error of the FMU that the variable checks then report.
    if (!md.variables.emplace(name, fv).second) {
      throw FmuError(source + ": variable '" + name + "' is defined twice");
    }
  }
  return md;
}

}  // namespace vsi::host
