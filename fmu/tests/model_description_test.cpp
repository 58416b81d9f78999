// The model descriptions in the zips, parsed as XML and checked against the
// variable table the binaries export: names, value references, order,
// causality, variability, start values and units; the outputs' dependencies
// (none, the timing contract); the capability flags; the documentation.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fmu/model/log_categories.h"
#include "fmu/model/variables.h"

namespace {

using vsi::fmu::Causality;
using vsi::fmu::kVariables;
using vsi::fmu::Variable;

// The path comes from the build as a macro. Below it the tests expect one directory per FMI
// version, fmi3 and fmi2, each holding an unpacked FMU.
const std::string kUnpacked = VSI_FMU_UNPACKED;

// root is only a handle into the tree that doc owns, so the two stay together and root must not be
// used once doc is gone. Tests pass the struct in by reference for parse to fill.
struct Parsed {
  pugi::xml_document doc;
  pugi::xml_node root;
};

// Returns void because the ASSERT macros leave a function with a plain return. Callers wrap it in
// ASSERT_NO_FATAL_FAILURE; without that a test would go on with an empty root after a failed load.
void parse(int version, Parsed& p) {
  const std::string path = kUnpacked + "/fmi" + std::to_string(version) + "/modelDescription.xml";
  const pugi::xml_parse_result r = p.doc.load_file(path.c_str());
  ASSERT_TRUE(r) << path << ": " << r.description() << " at offset " << r.offset;
  p.root = p.doc.child("fmiModelDescription");
  ASSERT_TRUE(p.root) << path << " has no fmiModelDescription root";
}

// The whole text must be a number: "1e-6s" stops at the s, so the pointer check reports it, and an
// empty text fails with an error code. The failure is not fatal, so a value still comes back for
// the caller's comparison. from_chars ignores the locale, so the decimal sign is a point on every
// machine.
double number(const char* text) {
  double v = 0.0;
  const char* end = text + std::strlen(text);
  const auto r = std::from_chars(text, end, v);
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == end) << "not a number: '" << text << "'";
  return v;
}

// These spellings are kept apart from text_of, which the generator writes with, so a wrong word
// there shows up as a mismatch here. A new enumerator needs its own case.
const char* causality(Causality c) {
  switch (c) {
    case Causality::independent:
      return "independent";
    case Causality::input:
      return "input";
    case Causality::output:
      return "output";
    case Causality::parameter:
      return "parameter";
  }
  return "";
}

// The generator uses the same condition when it writes start. For the other causalities the tests
// require the attribute to be absent.
bool has_start(const Variable& v) {
  return v.causality == Causality::input || v.causality == Causality::parameter;
}

// A description without UnitDefinitions gives an empty node whose loop runs zero times, so the
// answer is then false.
bool unit_defined(const pugi::xml_node& root, const char* unit) {
  for (auto u : root.child("UnitDefinitions").children("Unit")) {
    if (std::strcmp(u.attribute("name").value(), unit) == 0) return true;
  }
  return false;
}

TEST(ModelDescription, Fmi3MatchesTheTable) {
  Parsed p;
  ASSERT_NO_FATAL_FAILURE(parse(3, p));
  EXPECT_STREQ(p.root.attribute("fmiVersion").value(), "3.0");
  EXPECT_STREQ(p.root.attribute("instantiationToken").value(), vsi::fmu::kInstantiationToken);
  const auto cs = p.root.child("CoSimulation");
  ASSERT_TRUE(cs);
  EXPECT_STREQ(cs.attribute("modelIdentifier").value(), "vsi_servo");
  // A missing attribute reads as an empty text, so each flag must be written out to pass,
  // including the false ones below that FMI would default to false.
  for (const char* yes :
       {"canHandleVariableCommunicationStepSize", "canGetAndSetFMUState", "canSerializeFMUState"}) {
    EXPECT_STREQ(cs.attribute(yes).value(), "true") << yes;
  }
  for (const char* no : {"hasEventMode", "mightReturnEarlyFromDoStep", "providesIntermediateUpdate",
                         "canBeInstantiatedOnlyOncePerProcess", "needsExecutionTool"}) {
    EXPECT_STREQ(cs.attribute(no).value(), "false") << no;
  }
  EXPECT_FALSE(p.root.child("ModelExchange")) << "the FMU offers co-simulation only";
  EXPECT_FALSE(p.root.child("ScheduledExecution"));
  // The block's own grid: its step is the start value of dt, and the default
  // experiment steps by it.
  EXPECT_EQ(number(cs.attribute("fixedInternalStepSize").value()),
            kVariables[vsi::fmu::kBlockStepVr].start);
  // Exact equality holds because the generator writes text that reads back as the same double.
  // Indexing kVariables with a value reference works only while a variable's reference equals its
  // position in the table.
  EXPECT_EQ(number(p.root.child("DefaultExperiment").attribute("stepSize").value()),
            kVariables[vsi::fmu::kBlockStepVr].start);

  std::size_t i = 0;
  // Children of any element name are visited, so a variable of another type fails the name check
  // below instead of being skipped.
  for (auto node : p.root.child("ModelVariables").children()) {
    // This has to be fatal: an extra variable would otherwise index past the end of the table on
    // the next line.
    ASSERT_LT(i, std::size(kVariables)) << "more variables than the binary exports";
    const Variable& v = kVariables[i++];
    SCOPED_TRACE(std::string(v.name));
    EXPECT_STREQ(node.name(), "Float64");
    EXPECT_EQ(node.attribute("name").value(), v.name);
    // The fallback of 99999 keeps a missing attribute from reading as 0, which could pass for a
    // real reference.
    EXPECT_EQ(node.attribute("valueReference").as_uint(99999), v.vr);
    EXPECT_STREQ(node.attribute("causality").value(), causality(v.causality));
    EXPECT_FALSE(std::string(node.attribute("description").value()).empty());
    if (has_start(v)) {
      ASSERT_TRUE(node.attribute("start"));
      EXPECT_EQ(number(node.attribute("start").value()), v.start);
    } else {
      EXPECT_FALSE(node.attribute("start"));
    }
    if (v.causality == Causality::parameter) {
      EXPECT_STREQ(node.attribute("variability").value(), "fixed");
    }
    // A missing unit attribute reads as empty and so matches a table entry without a unit.
    EXPECT_EQ(node.attribute("unit").value(), v.unit);
    if (!v.unit.empty()) {
      EXPECT_TRUE(unit_defined(p.root, node.attribute("unit").value()));
    }
  }
  // The assertion inside the loop catches too many variables; this one catches too few.
  EXPECT_EQ(i, std::size(kVariables));

  // Every output, in order, as an Output and an InitialUnknown that
  // depends on nothing: dependencies present and empty.
  for (const char* kind : {"Output", "InitialUnknown"}) {
    std::vector<unsigned> vrs;
    for (auto node : p.root.child("ModelStructure").children(kind)) {
      vrs.push_back(node.attribute("valueReference").as_uint());
      ASSERT_TRUE(node.attribute("dependencies")) << kind << " without dependencies depends on "
                                                  << "every input";
      EXPECT_STREQ(node.attribute("dependencies").value(), "");
    }
    // The literal references fix both the set and the order. Adding or moving a variable ahead of
    // the outputs shifts them, and the FMI 2.0 indices below must then change too.
    EXPECT_EQ(vrs, (std::vector<unsigned>{7, 8, 9, 10, 11, 12})) << kind;
  }
}

TEST(ModelDescription, Fmi2MatchesTheTable) {
  Parsed p;
  ASSERT_NO_FATAL_FAILURE(parse(2, p));
  EXPECT_STREQ(p.root.attribute("fmiVersion").value(), "2.0");
  EXPECT_STREQ(p.root.attribute("guid").value(), vsi::fmu::kInstantiationToken);
  const auto cs = p.root.child("CoSimulation");
  ASSERT_TRUE(cs);
  EXPECT_STREQ(cs.attribute("modelIdentifier").value(), "vsi_servo");
  // FMI 2.0 spells these FMUstate with a small s, unlike FMI 3.0, and attribute names are
  // case-sensitive.
  for (const char* yes :
       {"canHandleVariableCommunicationStepSize", "canGetAndSetFMUstate", "canSerializeFMUstate"}) {
    EXPECT_STREQ(cs.attribute(yes).value(), "true") << yes;
  }
  for (const char* no : {"canBeInstantiatedOnlyOncePerProcess", "canRunAsynchronuously",
                         "canInterpolateInputs", "needsExecutionTool"}) {
    EXPECT_STREQ(cs.attribute(no).value(), "false") << no;
  }
  EXPECT_FALSE(p.root.child("ModelExchange"));
  // FMI 2.0 has no fixedInternalStepSize; its default experiment steps by dt.
  EXPECT_FALSE(cs.attribute("fixedInternalStepSize"));
  EXPECT_EQ(number(p.root.child("DefaultExperiment").attribute("stepSize").value()),
            kVariables[vsi::fmu::kBlockStepVr].start);

  std::size_t i = 0;
  for (auto node : p.root.child("ModelVariables").children("ScalarVariable")) {
    ASSERT_LT(i, std::size(kVariables));
    const Variable& v = kVariables[i++];
    SCOPED_TRACE(std::string(v.name));
    EXPECT_EQ(node.attribute("name").value(), v.name);
    EXPECT_EQ(node.attribute("valueReference").as_uint(99999), v.vr);
    EXPECT_STREQ(node.attribute("causality").value(), causality(v.causality));
    EXPECT_FALSE(std::string(node.attribute("description").value()).empty());
    // FMI 2.0 splits a variable in two: name, reference and causality sit on ScalarVariable, while
    // start and unit sit on its Real child.
    const auto real = node.child("Real");
    ASSERT_TRUE(real);
    if (has_start(v)) {
      ASSERT_TRUE(real.attribute("start"));
      EXPECT_EQ(number(real.attribute("start").value()), v.start);
    } else {
      EXPECT_FALSE(real.attribute("start"));
    }
    EXPECT_EQ(real.attribute("unit").value(), v.unit);
    if (!v.unit.empty()) {
      EXPECT_TRUE(unit_defined(p.root, real.attribute("unit").value()));
    }
  }
  EXPECT_EQ(i, std::size(kVariables));

  // FMI 2.0 names variables by their 1-based index in ModelVariables.
  for (const char* list : {"Outputs", "InitialUnknowns"}) {
    std::vector<unsigned> indices;
    for (auto node : p.root.child("ModelStructure").child(list).children("Unknown")) {
      indices.push_back(node.attribute("index").as_uint());
      ASSERT_TRUE(node.attribute("dependencies")) << list;
      EXPECT_STREQ(node.attribute("dependencies").value(), "");
    }
    // The output with value reference 7 is the eighth ScalarVariable, so the FMI 3.0 list 7 to 12
    // becomes 8 to 13 here.
    EXPECT_EQ(indices, (std::vector<unsigned>{8, 9, 10, 11, 12, 13})) << list;
  }
}

TEST(ModelDescription, DocumentationNamesEveryVariable) {
  for (const char* dir : {"fmi3", "fmi2"}) {
    std::ifstream in(kUnpacked + "/" + dir + "/documentation/index.html");
    std::stringstream page;
    page << in.rdbuf();
    const std::string text = page.str();
    // A page that cannot be opened also ends up as an empty text, so this covers a missing file
    // too.
    ASSERT_FALSE(text.empty()) << dir;
    for (const Variable& v : kVariables) {
      // The search includes the code element around the name, so a short name found inside an
      // ordinary word does not count.
      EXPECT_NE(text.find("<code>" + std::string(v.name) + "</code>"), std::string::npos)
          << dir << ": " << v.name;
    }
    EXPECT_NE(text.find("Timing contract"), std::string::npos);
    // The placeholders are written between @ signs, so the finished page may hold no @ at all, not
    // even in a variable's description.
    EXPECT_EQ(text.find('@'), std::string::npos) << "a template placeholder is left";
  }
}

// Both declare the log categories the binaries log under, in order.
TEST(ModelDescription, DeclaresTheLogCategories) {
  for (int version : {3, 2}) {
    Parsed p;
    ASSERT_NO_FATAL_FAILURE(parse(version, p));
    std::vector<std::string> declared;
    for (auto c : p.root.child("LogCategories").children("Category")) {
      declared.push_back(c.attribute("name").value());
      EXPECT_FALSE(std::string(c.attribute("description").value()).empty());
    }
    std::vector<std::string> logged;
    for (const auto& c : vsi::fmu::kLogCategories) logged.push_back(c.name);
    // Comparing whole vectors checks number, names and order at once.
    EXPECT_EQ(declared, logged) << "FMI " << version;
  }
}

}  // namespace
