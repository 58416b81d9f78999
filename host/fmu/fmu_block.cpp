/*
 * Loads one FMU, drives it as a block and records how its steps went. The constructor sends path
 * and parameters through load, which works from archive to model description to value references
 * to binary to importer; a failed check there throws FmuError. Steps report differently: they run
 * through the handle, and a refusal writes NaN outputs and leaves a text in the session, which
 * failure() returns. Loading and stepping share that session.
 */
#include "host/fmu/fmu_block.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "block/contract.h"
#include "host/fmu/fmi_importer.h"
#include "host/fmu/fmu_archive.h"
#include "host/fmu/fmu_error.h"
#include "host/fmu/model_description.h"
#include "host/loader/shared_library.h"

namespace vsi::host {
namespace {

// "t = 1.2345e-05 s", every digit of the time.
std::string at_time(double t) {
  char at[64];
  std::snprintf(at, sizeof at, "t = %.17g s", t);
  return at;
}

}  // namespace

void FmuSession::refuse(const std::string& what) const {
  throw FmuError("FMU '" + path + "': " + what +
                 (last_message.empty() ? std::string() : " (the FMU says: " + last_message + ")"));
}

void FmuSession::step_failed(double t, double* out) {
  if (failure.empty()) {
    failure = "FMU '" + path + "' refused the step at " + at_time(t) +
              (last_message.empty() ? std::string() : ": " + last_message);
  }
  nan_outputs(out);
}

void FmuSession::terminated(double t, double* out) {
  if (failure.empty()) {
    failure = "FMU '" + path + "' asked to terminate the simulation at " + at_time(t) +
              (last_message.empty() ? std::string() : ": " + last_message);
  }
  // Makes communication_step return NaN before it calls the FMU again. step_failed leaves this
  // flag alone, so after a mere discard the next step is still tried.
  stopped = true;
  nan_outputs(out);
}

void FmuSession::warned(double t) {
  if (warnings++ == 0) {
    std::fprintf(stderr, "vsibench: warning: FMU '%s' returned a warning at %s%s%s\n", path.c_str(),
                 at_time(t).c_str(), last_message.empty() ? "" : ": ", last_message.c_str());
  }
}

void FmuSession::nan_outputs(double* out) {
  for (int i = 0; i < 6; ++i) out[i] = std::numeric_limits<double>::quiet_NaN();
}

// Declared in this order so that the instance goes first, then the session
// its logger writes to, then the binary.
struct FmuBlock::Impl {
  ModelDescription md;
  SharedLibrary binary;
  FmuSession session;
  std::unique_ptr<FmiImporter> fmi;

  void load(const std::vector<FmuParameter>& parameters) {
    FmuArchive archive(session.path);
    md = parse_model_description(archive.read("modelDescription.xml", kMaxModelDescriptionBytes),
                                 "FMU '" + session.path + "': modelDescription.xml");
    // Slot i of each array belongs to port i, because communication_step hands the arrays over
    // whole beside in and out.
    for (int i = 0; i < 6; ++i) {
      session.in_vr[i] = vr_of(kInputPorts[i].name, "input");
      session.out_vr[i] = vr_of(kOutputPorts[i].name, "output");
    }
    std::vector<std::uint32_t> param_vr;
    // Resolved before the binary is unpacked, so a wrong name fails early; param_vr[i] stays
    // paired with parameters[i].
    for (const auto& [name, value] : parameters) param_vr.push_back(vr_of(name, "parameter"));

    const std::string entry = md.linux_binary();
    if (!archive.has(entry)) {
      session.refuse("it has no Linux binary " + entry + " (FMI " + std::to_string(md.fmi_version) +
                     ".0 on x86-64 Linux)");
    }
    // The identifier passed plain_identifier during parsing, so it is usable as a plain file name.
    const std::string file = archive.unpack(entry, md.model_identifier + ".so", kMaxBinaryBytes);
    try {
      binary = SharedLibrary(file);
    } catch (const LoadError& e) {
      session.refuse("cannot load its binary " + entry + ": " + e.reason());
    }
    // The archive's folder and the unpacked binary go when `archive` does.

    fmi = md.fmi_version == 3 ? fmi3_importer(binary, session) : fmi2_importer(binary, session);
    fmi->instantiate(md.token);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      // Stricter than a step: a warning also refuses the load here, whereas usable() accepts one.
      if (fmi->set_parameter(param_vr[i], parameters[i].second) != FmiStatus::ok) {
        session.refuse("setting parameter " + parameters[i].first + " failed");
      }
    }
    if (!fmi->initialize()) session.refuse("initialisation failed");
  }

  // The value reference of variable `name`, a Float64 (Real) of that causality.
  std::uint32_t vr_of(const std::string& name, const char* causality) const {
    const auto it = md.variables.find(name);
    if (it == md.variables.end()) session.refuse("its model description has no variable " + name);
    if (!it->second.is_float64) {
      session.refuse("variable " + name + " is not " + (md.fmi_version == 3 ? "Float64" : "Real"));
    }
    // The parser stores a missing causality as "local", so such a variable is refused here as
    // "local, not input".
    if (it->second.causality != causality) {
      session.refuse("variable " + name + " has causality " + it->second.causality + ", not " +
                     causality);
    }
    return it->second.vr;
  }
};

FmuBlock::FmuBlock(const std::string& fmu_path, const std::vector<FmuParameter>& parameters)
    : impl_(std::make_unique<Impl>()) {
  // Set before load, which opens the archive by this path and names it in messages.
  impl_->session.path = fmu_path;
  impl_->load(parameters);
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
FmuBlock::~FmuBlock() = default;

BlockHandle FmuBlock::handle() {
  // The handle refers to the importer owned by this block, so it must not be called once the block
  // is gone.
  return impl_->fmi->handle();
}

const std::string& FmuBlock::failure() const {
  return impl_->session.failure;
}

int FmuBlock::fmi_version() const {
  return impl_->md.fmi_version;
}

std::optional<double> FmuBlock::start_value(const std::string& name) const {
  const auto it = impl_->md.variables.find(name);
  // An unknown name, another type and a variable without a declared start all give nullopt.
  if (it == impl_->md.variables.end() || !it->second.is_float64) return std::nullopt;
  return it->second.start;
}

}  // namespace vsi::host
